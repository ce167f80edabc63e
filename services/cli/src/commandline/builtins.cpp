#include "commandline/builtins.hpp"

#include "commandline/completion_commands.hpp"
#include "commandline/help.hpp"
#include "commandline/parse.hpp"
#include "commandline/quote.hpp"
#include "commandline/resolve.hpp"

namespace tarvane::commandline {

namespace {

Command& MutableRoot(Command& command) {
  Command* c = &command;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

// Shows the help screen of the command that the words name. Unknown words are no failure:
// the message and the root's usage block go to standard error. Write failures are ignored.
std::expected<void, std::string> ShowHelp(Command& help, std::span<const std::string> words) {
  Command& root = MutableRoot(help);
  const Streams& streams = StreamsOf(help);
  auto resolution = Resolve(root, words);
  if (!resolution) {
    (void)streams.err("Unknown help topic " + BackQuotedList(words) + "\n");
    (void)streams.err(UsageBlock(root));
    return {};
  }
  AddSwitches(*resolution->command);
  (void)streams.out(HelpScreen(*resolution->command));
  return {};
}

}  // namespace

std::unique_ptr<Command> NewHelpCommand(const Command& root) {
  auto help = std::make_unique<Command>();
  help->useLine = "help [command]";
  help->shortDescription = "Help about any command";
  help->longDescription = "Help provides help for any command in the application.\nSimply type " +
                          std::string(CommandName(root)) +
                          " help [path to command] for full details.";
  help->handler = ShowHelp;
  return help;
}

void AttachBuiltinCommands(Command& root, std::span<const std::string> words) {
  if (Command* existing = FindChild(root, "help")) RemoveCommand(root, *existing);
  AddCommand(root, NewHelpCommand(root));
  AttachCompletionCommands(root, words);
}

}  // namespace tarvane::commandline
