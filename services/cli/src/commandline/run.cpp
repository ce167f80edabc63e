/*
 * Takes a command line from raw words to a handler's result. Run lends the streams to the root,
 * attaches the built-in commands, resolves the words and passes the command to Execute. Execute
 * parses options, answers help and version requests, then checks the argument count and calls the
 * handler. Failures travel back as error strings.
 */
#include "commandline/run.hpp"

#include "commandline/builtins.hpp"
#include "commandline/help.hpp"
#include "commandline/parse.hpp"
#include "commandline/quote.hpp"
#include "commandline/resolve.hpp"

namespace tarvane::commandline {

std::expected<void, std::string> Run(Command& root, std::span<const std::string> words,
                                     const Streams& streams) {
  // Must be set before Execute, which obtains its streams through StreamsOf.
  root.streams = &streams;
  AttachBuiltinCommands(root, words);
  std::expected<void, std::string> result;
  if (auto resolution = Resolve(root, words)) {
    result = Execute(*resolution->command, resolution->words);
  } else {
    result = std::unexpected(resolution.error());
  }
  // The pointer refers to the caller's object, so it is cleared on both the success and the error
  // path before returning.
  root.streams = nullptr;
  return result;
}

std::expected<void, std::string> Execute(Command& command, std::span<const std::string> words) {
  const Streams& streams = StreamsOf(command);
  std::vector<std::string> arguments;
  // The handler gets every word unparsed, "--help" included, so the help and version checks below
  // do not apply.
  if (command.optionParsingOff) {
    arguments.assign(words.begin(), words.end());
  } else {
    // Has to come before ParseOptions, which collects the command's options once, when it starts.
    AddSwitches(command);
    auto parsed = ParseOptions(command, words);
    // Parse errors come before help: "--help" followed by an unknown flag reports the flag.
    if (!parsed) return std::unexpected(parsed.error());
    arguments = std::move(*parsed);
    // Help wins over the version and over the argument rule; write failures are ignored.
    if (command.helpWanted) {
      (void)streams.out(HelpScreen(command));
      return {};
    }
    if (command.versionWanted) {
      auto written = streams.out(VersionLine(command));
      // A failed write is reported on the error stream and also returned as the result.
      if (!written) (void)streams.err(written.error() + "\n");
      return written;
    }
  }
  // Showing help here counts as success, and leftover arguments are not checked.
  if (!IsRunnable(command)) {
    (void)streams.out(HelpScreen(command));
    return {};
  }
  auto checked = CheckArguments(command, arguments);
  if (!checked) return checked;
  return command.handler(command, arguments);
}

std::expected<void, std::string> CheckArguments(const Command& command,
                                                std::span<const std::string> arguments) {
  auto count = static_cast<long long>(arguments.size());
  switch (command.argRule) {
    case ArgRule::kAny:
      break;
    case ArgRule::kNone:
      // A word below the root that matched no child arrives here as an argument, hence the
      // "unknown command" wording.
      if (!arguments.empty()) {
        return std::unexpected("unknown command " + Quote(arguments[0]) + " for " +
                               Quote(CommandPath(command)));
      }
      break;
    case ArgRule::kExactly:
      if (count != command.argCount) {
        return std::unexpected("accepts " + std::to_string(command.argCount) +
                               " arg(s), received " + std::to_string(count));
      }
      break;
    case ArgRule::kAtLeast:
      if (count < command.argCount) {
        return std::unexpected("requires at least " + std::to_string(command.argCount) +
                               " arg(s), only received " + std::to_string(count));
      }
      break;
  }
  return {};
}

// Both writers capture the strings by reference, so `out` and `err` must outlive the returned
// Streams.
Streams StringStreams(std::string& out, std::string& err) {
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
