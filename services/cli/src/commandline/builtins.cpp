#include "commandline/builtins.hpp"

#include "commandline/completion_commands.hpp"
#include "commandline/help.hpp"
#include "commandline/parse.hpp"
#include "commandline/quote.hpp"
#include "commandline/resolve.hpp"

namespace tarvane::commandline {

namespace {

Command& mutableRoot(Command& command) {
  Command* c = &command;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

// Shows the help screen of the command that the words name. Unknown words are no failure:
// the message and the root's usage block go to standard error. Write failures are ignored.
std::expected<void, std::string> showHelp(Command& help, std::span<const std::string> words) {
  Command& root = mutableRoot(help);
  const Streams& streams = streamsOf(help);
  auto resolution = resolve(root, words);
  if (!resolution) {
    (void)streams.err("Unknown help topic " + backQuotedList(words) + "\n");
    (void)streams.err(usageBlock(root));
    return {};
  }
  addSwitches(*resolution->command);
  (void)streams.out(helpScreen(*resolution->command));
  return {};
}

}  // namespace

std::unique_ptr<Command> newHelpCommand(const Command& root) {
  auto help = std::make_unique<Command>();
  help->usage = "help [command]";
  help->shortDescription = "Help about any command";
  help->longDescription = "Help provides help for any command in the application.\nSimply type " +
                          std::string(commandName(root)) +
                          " help [path to command] for full details.";
  help->handler = showHelp;
  return help;
}

void attachBuiltinCommands(Command& root, std::span<const std::string> words) {
  if (Command* existing = findChild(root, "help")) removeCommand(root, *existing);
  addCommand(root, newHelpCommand(root));
  attachCompletionCommands(root, words);
}

}  // namespace tarvane::commandline
