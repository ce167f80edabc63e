#include "commandline/run.hpp"

#include "commandline/builtins.hpp"
#include "commandline/help.hpp"
#include "commandline/parse.hpp"
#include "commandline/quote.hpp"
#include "commandline/resolve.hpp"

namespace tarvane::commandline {

std::expected<void, std::string> run(Command& root, std::span<const std::string> words,
                                     const Streams& streams) {
  root.streams = &streams;
  attachBuiltinCommands(root, words);
  std::expected<void, std::string> result;
  if (auto resolution = resolve(root, words)) {
    result = execute(*resolution->command, resolution->words);
  } else {
    result = std::unexpected(resolution.error());
  }
  root.streams = nullptr;
  return result;
}

std::expected<void, std::string> execute(Command& command, std::span<const std::string> words) {
  const Streams& streams = streamsOf(command);
  std::vector<std::string> arguments;
  if (command.optionParsingOff) {
    arguments.assign(words.begin(), words.end());
  } else {
    addSwitches(command);
    auto parsed = parseOptions(command, words);
    if (!parsed) return std::unexpected(parsed.error());
    arguments = std::move(*parsed);
    // Help wins over the version and over the argument rule; write failures are ignored.
    if (command.helpWanted) {
      (void)streams.out(helpScreen(command));
      return {};
    }
    if (command.versionWanted) {
      auto written = streams.out(versionLine(command));
      if (!written) (void)streams.err(written.error() + "\n");
      return written;
    }
  }
  if (!isRunnable(command)) {
    (void)streams.out(helpScreen(command));
    return {};
  }
  auto checked = checkArguments(command, arguments);
  if (!checked) return checked;
  return command.handler(command, arguments);
}

std::expected<void, std::string> checkArguments(const Command& command,
                                                std::span<const std::string> arguments) {
  auto count = static_cast<long long>(arguments.size());
  switch (command.argRule) {
    case ArgRule::any:
      break;
    case ArgRule::none:
      if (!arguments.empty()) {
        return std::unexpected("unknown command " + quote(arguments[0]) + " for " +
                               quote(commandPath(command)));
      }
      break;
    case ArgRule::exactly:
      if (count != command.argCount) {
        return std::unexpected("accepts " + std::to_string(command.argCount) +
                               " arg(s), received " + std::to_string(count));
      }
      break;
    case ArgRule::atLeast:
      if (count < command.argCount) {
        return std::unexpected("requires at least " + std::to_string(command.argCount) +
                               " arg(s), only received " + std::to_string(count));
      }
      break;
  }
  return {};
}

Streams stringStreams(std::string& out, std::string& err) {
  return {
      .out = [&out](std::string_view text) -> std::expected<void, std::string> {
        out += text;
        return {};
      },
      .err = [&err](std::string_view text) -> std::expected<void, std::string> {
        err += text;
        return {};
      },
  };
}

}  // namespace tarvane::commandline
