#include "commandline/resolve.hpp"

#include <algorithm>
#include <cctype>

#include "commandline/quote.hpp"

namespace tarvane::commandline {

namespace {

// Whether the option word `word` (without "=") uses up the next word as its value when
// `options` are the current command's. An unknown option counts as one that takes a value.
bool takesNextWord(std::span<Option* const> options, std::string_view word) {
  Option* option = word.starts_with("--") ? findOption(options, word.substr(2))
                                          : findShorthand(options, word.substr(1));
  return option == nullptr || !option->hasImpliedValue;
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::optional<std::size_t> firstCommandWord(const Command& command,
                                            std::span<const std::string> words) {
  auto options = effectiveOptions(command);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word == "--") return std::nullopt;
    bool optionWithValue = (word.starts_with("--") || (word.size() == 2 && word[0] == '-')) &&
                           word.find('=') == std::string_view::npos;
    if (optionWithValue) {
      if (takesNextWord(options, word)) ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    return i;
  }
  return std::nullopt;
}

std::expected<Resolution, std::string> resolve(Command& root, std::span<const std::string> words) {
  Resolution resolution{&root, {words.begin(), words.end()}};
  while (true) {
    auto index = firstCommandWord(*resolution.command, resolution.words);
    if (!index) break;
    Command* child = findChild(*resolution.command, resolution.words[*index]);
    if (child == nullptr) {
      if (resolution.command == &root) {
        const std::string& word = resolution.words[*index];
        return std::unexpected("unknown command " + quote(word) + " for " +
                               quote(commandPath(root)) + suggestions(root, word));
      }
      break;
    }
    resolution.words.erase(resolution.words.begin() + static_cast<std::ptrdiff_t>(*index));
    resolution.command = child;
  }
  return resolution;
}

std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string suggestions(const Command& root, std::string_view word) {
  std::string typed = lowerCase(word);
  std::string block;
  for (auto& child : childrenOf(root)) {
    // Hidden commands, help and commands that lead to nothing runnable are never suggested.
    if (!isAvailable(*child)) continue;
    std::string name = lowerCase(commandName(*child));
    // Past two bytes of difference in length the distance cannot be small enough.
    bool near = (typed.size() > name.size() ? typed.size() - name.size()
                                            : name.size() - typed.size()) <= 2 &&
                editDistance(typed, name) <= 2;
    if (near || name.starts_with(typed)) {
      block += '\t';
      block += commandName(*child);
      block += '\n';
    }
  }
  return block.empty() ? "" : "\n\nDid you mean this?\n" + block;
}

}  // namespace tarvane::commandline
