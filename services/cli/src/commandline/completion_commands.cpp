/*
 * Connects shell completion to the command tree. At each attach, the first command word of the run
 * decides whether the hidden request stays in the tree, and the script command is added after it.
 * The request's handler computes candidates from the whole tree and writes them to the run's
 * streams. The script command's children are created late by a fill, and each writes the script of
 * one shell. The handlers look up the root when they run, so they use the name and streams it has
 * at that moment.
 */
#include "commandline/completion_commands.hpp"

#include <string_view>

#include "commandline/completion_request.hpp"
#include "commandline/completion_scripts.hpp"
#include "commandline/parse.hpp"
#include "commandline/resolve.hpp"

namespace tarvane::commandline {

namespace {

// The non-const counterpart of RootOf, needed because CompleteWords takes a root it may change.
Command& MutableRoot(Command& command) {
  Command* c = &command;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

// Ends the bash, zsh and fish texts; the powershell text goes without it.
constexpr std::string_view kClosingSentence =
    "You will need to start a new shell for this setup to take effect.\n";

// Adjacent literals merge before + applies, so each + needs a std::string on one side, which
// program provides. For a program named tool the Linux line reads "tool completion bash >
// /etc/bash_completion.d/tool".
std::string BashDescription(const std::string& program) {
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
         std::string(kClosingSentence);
}

// The script's file name is the program name with a leading underscore, as in "_tool", which is
// the form zsh's compinit looks for.
std::string ZshDescription(const std::string& program) {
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
         "\n\n" + std::string(kClosingSentence);
}

// Fish finds completions by file name, so the file must be the program name plus ".fish".
std::string FishDescription(const std::string& program) {
  return "Generate the autocompletion script for the fish shell.\n\n"
         "To load completions in your current shell session:\n\n"
         "\t" +
         program +
         " completion fish | source\n\n"
         "To load completions for every new session, execute once:\n\n"
         "\t" +
         program + " completion fish > ~/.config/fish/completions/" + program + ".fish\n\n" +
         std::string(kClosingSentence);
}

// No file path is given here: lasting setup goes through the user's profile.
std::string PowershellDescription(const std::string& program) {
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

// The order of rows is the order in which the children are attached. A further shell needs a row
// here, with its own Shell value and description function.
constexpr ShellEntry kShells[] = {
    {Shell::kBash, "bash", BashDescription},
    {Shell::kZsh, "zsh", ZshDescription},
    {Shell::kFish, "fish", FishDescription},
    {Shell::kPowershell, "powershell", PowershellDescription},
};

}  // namespace

std::unique_ptr<Command> NewCompletionCommand(const Command& root) {
  // Copied into a string because CommandName returns a view into the root's use line, while the
  // fill that captures the name runs later.
  std::string program(CommandName(root));
  auto completion = std::make_unique<Command>();
  // No handler is set, so this command only groups the shells; its pending fill is what makes it
  // count as available.
  completion->useLine = "completion";
  completion->shortDescription = "Generate the autocompletion script for the specified shell";
  completion->longDescription =
      "Generate the autocompletion script for " + program +
      " for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n";
  completion->argRule = ArgRule::kNone;

  // The four shell commands are built only when a run reaches them. They share one storage
  // for --no-descriptions; the handlers keep it.
  completion->fillChildren = [program](Command& completion) {
    auto noDescriptions = std::make_shared<bool>(false);
    for (const ShellEntry& entry : kShells) {
      auto command = std::make_unique<Command>();
      command->useLine = entry.name;
      command->shortDescription =
          "Generate the autocompletion script for " + std::string(entry.name);
      command->longDescription = entry.description(program);
      command->argRule = ArgRule::kNone;
      // Only bash's usage line goes without the " [flags]" ending.
      command->optionsOutOfUsage = entry.shell == Shell::kBash;
      command->handler = [shell = entry.shell, noDescriptions](
                             Command& self,
                             std::span<const std::string>) -> std::expected<void, std::string> {
        // The switch is read when the handler runs, not when the command is built, and is negated:
        // with --no-descriptions given, false is passed on. A failed write is returned as the
        // command's error.
        return StreamsOf(self).out(
            CompletionScript(shell, CommandName(RootOf(self)), !*noDescriptions));
      };
      // The option holds only the address of the shared bool, so the handler's shared_ptr must
      // stay captured for as long as the option can be set.
      BoolOption(*command, *noDescriptions,
                 {.name = "no-descriptions", .usage = "disable completion descriptions"});
      // ChildrenOf cleared the pending fill before calling it, so adding a child from inside it
      // does not start it again.
      AddCommand(completion, std::move(command));
    }
  };
  return completion;
}

std::unique_ptr<Command> NewCompletionRequestCommand(bool descriptions) {
  auto request = std::make_unique<Command>();
  request->useLine = std::string(kCompleteRequestName) + " [command-line]";
  // The alias lets FindChild reach this one node under either name; the difference between the two
  // is carried by the descriptions argument.
  request->aliases = {std::string(kCompleteNoDescRequestName)};
  request->shortDescription = "Request shell completion choices for the specified command-line";
  request->longDescription = std::string(kCompleteRequestName) +
                             " is a special command that is used by the shell completion logic\n"
                             "to request completion choices for the specified command-line.";
  request->hidden = true;
  request->optionsOutOfUsage = true;
  // The words belong to the command line being completed, so something like "--out" must reach the
  // handler as a plain argument and not be parsed as an option of the request.
  request->optionParsingOff = true;
  request->argRule = ArgRule::kAtLeast;
  // At least one word is required because the last one is the word being completed.
  request->argCount = 1;
  request->handler = [descriptions](
                         Command& self,
                         std::span<const std::string> words) -> std::expected<void, std::string> {
    Command& root = MutableRoot(self);
    Completions completions = CompleteWords(root, words);
    // A failed completion is not an error of this command: its text travels inside completions,
    // WriteAnswer reports it, and the handler still returns success.
    WriteAnswer(StreamsOf(self), completions, ReadAnswerSettings(root, descriptions));
    return {};
  };
  return request;
}

void AttachCompletionCommands(Command& root, std::span<const std::string> words) {
  // The request exists only in a run whose first command word names it; attached once all the
  // same, so that the name column of the root's children counts it.
  std::string_view first;
  // FirstCommandWord gives an index into words, if there is one. Without it, first stays empty and
  // matches neither name.
  if (auto at = FirstCommandWord(root, words)) first = words[*at];
  bool named = first == kCompleteRequestName || first == kCompleteNoDescRequestName;
  // Descriptions are turned off only by the second name. A run that names neither passes true,
  // which has no effect because the request is removed right after.
  Command& request =
      AddCommand(root, NewCompletionRequestCommand(first != kCompleteNoDescRequestName));
  // Removal destroys the node, so request must not be used below this line.
  if (!named) RemoveCommand(root, request);
  AddCommand(root, NewCompletionCommand(root));
}

}  // namespace tarvane::commandline
