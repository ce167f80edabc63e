/*
 * Separates a command's words into option values and positional arguments. ParseOptions sets up a
 * Parser over the command's effective options, and Run passes each option word to LongOption or
 * ShortOptions, which may also consume the following word by advancing the shared index. Values
 * are stored through SetOptionValue as they are met, so those set before an error are not rolled
 * back.
 */
#include "commandline/parse.hpp"
#include "commandline/quote.hpp"

namespace tarvane::commandline {

namespace {

// Gives "-t, --timeout", or "--timeout" for an option without a shorthand.
std::string Label(const Option& option) {
  std::string text;
  if (option.shorthand != 0) {
    text = "-";
    text += option.shorthand;
    text += ", ";
  }
  return text + "--" + option.name;
}

std::expected<void, std::string> ApplyValue(Option& option, std::string_view value) {
  auto set = SetOptionValue(option, value);
  if (!set) {
    return std::unexpected("invalid argument " + Quote(value) + " for " + Quote(Label(option)) +
                           " flag: " + set.error());
  }
  return {};
}

// Holds only a view of the words, so the caller's strings must outlive the parser.
struct Parser {
  std::vector<Option*> options;
  std::span<const std::string> words;
  std::size_t next = 0;  // the word after the one being read
  std::vector<std::string> arguments;

  // "--name", "--name=value"
  std::expected<void, std::string> LongOption(std::string_view word) {
    std::string_view text = word.substr(2);
    // Rejects "---x" and "--=x". A bare "--" does not get here because Run handles it first.
    if (text.starts_with('-') || text.starts_with('=')) {
      return std::unexpected("bad flag syntax: " + std::string(word));
    }
    std::size_t equals = text.find('=');
    std::string_view name = text.substr(0, equals);
    Option* option = FindOption(options, name);
    if (option == nullptr) return std::unexpected("unknown flag: --" + std::string(name));
    // An explicit "=" is tested first, so an option with an implied value can still be given
    // another one, and "--name=" applies the empty text.
    if (equals != std::string_view::npos) return ApplyValue(*option, text.substr(equals + 1));
    // Such an option leaves the next word alone: in "--verbose false" the "false" becomes a
    // positional argument.
    if (option->hasImpliedValue) return ApplyValue(*option, option->impliedValue);
    // The next word is taken as it stands, even if it starts with "-" or is "--".
    if (next < words.size()) return ApplyValue(*option, words[next++]);
    return std::unexpected("flag needs an argument: --" + std::string(name));
  }

  // "-abc", "-pvalue", "-p=value", "-p value"
  std::expected<void, std::string> ShortOptions(std::string_view word) {
    std::string_view rest = word.substr(1);
    while (!rest.empty()) {
      std::size_t length = CharacterLength(rest);
      std::string_view character = rest.substr(0, length);
      Option* option = FindShorthand(options, character);
      if (option == nullptr) {
        return std::unexpected("unknown shorthand flag: " + QuoteCharacter(character) + " in -" +
                               std::string(rest));
      }
      // Requires at least one byte after the "=". For an option that needs a value, "-p=v" gives
      // "v", while "-p=" falls through and gives "=".
      if (rest.size() > length + 1 && rest[length] == '=') {
        return ApplyValue(*option, rest.substr(length + 1));
      }
      if (option->hasImpliedValue) {
        auto applied = ApplyValue(*option, option->impliedValue);
        if (!applied) return applied;
        // Moves on to the next letter of the group. If "a" has an implied value and "b" does not,
        // "-abfoo" sets "a" and then gives "foo" to "b".
        rest.remove_prefix(length);
        continue;
      }
      if (rest.size() > length) return ApplyValue(*option, rest.substr(length));
      if (next < words.size()) return ApplyValue(*option, words[next++]);
      return std::unexpected("flag needs an argument: " + QuoteCharacter(character) + " in -" +
                             std::string(rest));
    }
    return {};
  }

  std::expected<void, std::string> Run() {
    while (next < words.size()) {
      const std::string& word = words[next++];
      if (word == "--") {
        arguments.insert(arguments.end(), words.begin() + static_cast<std::ptrdiff_t>(next),
                         words.end());
        break;
      }
      // The empty word and a lone "-" are positional. Arguments and options may be mixed in any
      // order before "--".
      if (word.size() < 2 || word[0] != '-') {
        arguments.push_back(word);
        continue;
      }
      auto parsed = word.starts_with("--") ? LongOption(word) : ShortOptions(word);
      if (!parsed) return parsed;
    }
    return {};
  }
};

}  // namespace

std::expected<std::vector<std::string>, std::string> ParseOptions(
    Command& command, std::span<const std::string> words) {
  Parser parser{EffectiveOptions(command), words};
  auto parsed = parser.Run();
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parser.arguments);
}

}  // namespace tarvane::commandline
