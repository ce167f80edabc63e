#include "commandline/completion_commands.hpp"

#include <string_view>

#include "commandline/completion_request.hpp"
#include "commandline/completion_scripts.hpp"
#include "commandline/parse.hpp"
#include "commandline/resolve.hpp"

namespace tarvane::commandline {

namespace {

Command& mutableRoot(Command& command) {
  Command* c = &command;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

constexpr std::string_view closingSentence =
    "You will need to start a new shell for this setup to take effect.\n";

std::string bashDescription(const std::string& program) {
  return "Generate the autocompletion script for the bash shell.\n\n"
         "This script depends on the 'bash-completion' package.\n"
         "If it is not installed already, you can install it via your OS's package manager.\n\n"
         "To load completions in your current shell session:\n\n"
         "\tsource <(" +
         program +
         " completion bash)\n\n"
         "To load completions for every new session, execute once:\n\n"
         "#### Linux:\n\n"
         "\t" +
         program + " completion bash > /etc/bash_completion.d/" + program +
         "\n\n"
         "#### macOS:\n\n"
         "\t" +
         program + " completion bash > $(brew --prefix)/etc/bash_completion.d/" + program + "\n\n" +
         std::string(closingSentence);
}

std::string zshDescription(const std::string& program) {
  return "Generate the autocompletion script for the zsh shell.\n\n"
         "If shell completion is not already enabled in your environment you will need\n"
         "to enable it.  You can execute the following once:\n\n"
         "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
         "To load completions in your current shell session:\n\n"
         "\tsource <(" +
         program +
         " completion zsh)\n\n"
         "To load completions for every new session, execute once:\n\n"
         "#### Linux:\n\n"
         "\t" +
         program + " completion zsh > \"${fpath[1]}/_" + program +
         "\"\n\n"
         "#### macOS:\n\n"
         "\t" +
         program + " completion zsh > $(brew --prefix)/share/zsh/site-functions/_" + program +
         "\n\n" + std::string(closingSentence);
}

std::string fishDescription(const std::string& program) {
  return "Generate the autocompletion script for the fish shell.\n\n"
         "To load completions in your current shell session:\n\n"
         "\t" +
         program +
         " completion fish | source\n\n"
         "To load completions for every new session, execute once:\n\n"
         "\t" +
         program + " completion fish > ~/.config/fish/completions/" + program + ".fish\n\n" +
         std::string(closingSentence);
}

std::string powershellDescription(const std::string& program) {
  return "Generate the autocompletion script for powershell.\n\n"
         "To load completions in your current shell session:\n\n"
         "\t" +
         program +
         " completion powershell | Out-String | Invoke-Expression\n\n"
         "To load completions for every new session, add the output of the above command\n"
         "to your powershell profile.\n";
}

struct ShellEntry {
  Shell shell;
  std::string_view name;
  std::string (*description)(const std::string&);
};

constexpr ShellEntry shells[] = {
    {Shell::bash, "bash", bashDescription},
    {Shell::zsh, "zsh", zshDescription},
    {Shell::fish, "fish", fishDescription},
    {Shell::powershell, "powershell", powershellDescription},
};

}  // namespace

std::unique_ptr<Command> newCompletionCommand(const Command& root) {
  std::string program(commandName(root));
  auto completion = std::make_unique<Command>();
  completion->usage = "completion";
  completion->shortDescription = "Generate the autocompletion script for the specified shell";
  completion->longDescription =
      "Generate the autocompletion script for " + program +
      " for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n";
  completion->argRule = ArgRule::none;

  // The four shell commands are built only when a run reaches them. They share one storage
  // for --no-descriptions; the handlers keep it.
  completion->fillChildren = [program](Command& completion) {
    auto noDescriptions = std::make_shared<bool>(false);
    for (const ShellEntry& entry : shells) {
      auto command = std::make_unique<Command>();
      command->usage = entry.name;
      command->shortDescription =
          "Generate the autocompletion script for " + std::string(entry.name);
      command->longDescription = entry.description(program);
      command->argRule = ArgRule::none;
      command->optionsOutOfUsage = entry.shell == Shell::bash;
      command->handler = [shell = entry.shell, noDescriptions](
                             Command& self,
                             std::span<const std::string>) -> std::expected<void, std::string> {
        return streamsOf(self).out(
            completionScript(shell, commandName(rootOf(self)), !*noDescriptions));
      };
      boolOption(*command, *noDescriptions,
                 {.name = "no-descriptions", .usage = "disable completion descriptions"});
      addCommand(completion, std::move(command));
    }
  };
  return completion;
}

std::unique_ptr<Command> newCompletionRequestCommand(bool descriptions) {
  auto request = std::make_unique<Command>();
  request->usage = std::string(completeRequestName) + " [command-line]";
  request->aliases = {std::string(completeNoDescRequestName)};
  request->shortDescription = "Request shell completion choices for the specified command-line";
  request->longDescription = std::string(completeRequestName) +
                             " is a special command that is used by the shell completion logic\n"
                             "to request completion choices for the specified command-line.";
  request->hidden = true;
  request->optionsOutOfUsage = true;
  request->optionParsingOff = true;
  request->argRule = ArgRule::atLeast;
  request->argCount = 1;
  request->handler = [descriptions](
                         Command& self,
                         std::span<const std::string> words) -> std::expected<void, std::string> {
    Command& root = mutableRoot(self);
    Completions completions = completeWords(root, words);
    writeAnswer(streamsOf(self), completions, answerSettings(root, descriptions));
    return {};
  };
  return request;
}

void attachCompletionCommands(Command& root, std::span<const std::string> words) {
  // The request exists only in a run whose first command word names it; attached once all the
  // same, so that the name column of the root's children counts it.
  std::string_view first;
  if (auto at = firstCommandWord(root, words)) first = words[*at];
  bool named = first == completeRequestName || first == completeNoDescRequestName;
  Command& request =
      addCommand(root, newCompletionRequestCommand(first != completeNoDescRequestName));
  if (!named) removeCommand(root, request);
  addCommand(root, newCompletionCommand(root));
}

}  // namespace tarvane::commandline
