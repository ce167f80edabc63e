/*
 * Finds the command that a command line names. Resolve starts at the root and repeatedly asks
 * FirstCommandWord for the first word that is neither an option nor an option's value, removes it
 * if it names a child, and descends. Option words stay in the list for later parsing. An unmatched
 * word at the root is an error with Suggestions, which rely on EditDistance; deeper down it ends
 * the walk and stays.
 */
#include "commandline/resolve.hpp"

#include <algorithm>

#include "commandline/quote.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvane::commandline {

namespace {

// Whether the option word `word` (without "=") uses up the next word as its value when
// `options` are the current command's. An unknown option counts as one that takes a value.
bool TakesNextWord(std::span<Option* const> options, std::string_view word) {
  Option* option = word.starts_with("--") ? FindOption(options, word.substr(2))
                                          : FindShorthand(options, word.substr(1));
  return option == nullptr || !option->hasImpliedValue;
}

}  // namespace

std::optional<std::size_t> FirstCommandWord(const Command& command,
                                            std::span<const std::string> words) {
  auto options = EffectiveOptions(command);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word == "--") return std::nullopt;
    // Words with "=" and short groups such as "-abc" fail this test, so they are passed over
    // alone, without the next word.
    bool optionWithValue = (word.starts_with("--") || (word.size() == 2 && word[0] == '-')) &&
                           word.find('=') == std::string_view::npos;
    if (optionWithValue) {
      // In "--config x serve", where "--config" needs a value, "x" is skipped and index 2 is
      // returned.
      if (TakesNextWord(options, word)) ++i;
      continue;
    }
    // The empty word and a lone "-" are never taken as commands.
    if (word.empty() || word[0] == '-') continue;
    return i;
  }
  return std::nullopt;
}

std::expected<Resolution, std::string> Resolve(Command& root, std::span<const std::string> words) {
  // Works on a copy, so the erasures below leave the caller's words untouched.
  Resolution resolution{&root, {words.begin(), words.end()}};
  while (true) {
    // Searches from the start again each round, because the child's options may differ in which of
    // them take a value.
    auto index = FirstCommandWord(*resolution.command, resolution.words);
    if (!index) break;
    Command* child = FindChild(*resolution.command, resolution.words[*index]);
    if (child == nullptr) {
      if (resolution.command == &root) {
        const std::string& word = resolution.words[*index];
        return std::unexpected("unknown command " + Quote(word) + " for " +
                               Quote(CommandPath(root)) + Suggestions(root, word));
      }
      break;
    }
    // Only the command word goes: if "-v" takes no value, "-v get x" leaves "-v x" for "get".
    resolution.words.erase(resolution.words.begin() + static_cast<std::ptrdiff_t>(*index));
    resolution.command = child;
  }
  return resolution;
}

// Keeps a single row of the distance table. Before its update row[j] holds the value for the
// shorter prefix of `a`, and `diagonal` saves the one to its left. "gte" against "get" gives 2,
// since a swap counts as two edits.
std::size_t EditDistance(std::string_view a, std::string_view b) {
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

std::string Suggestions(const Command& root, std::string_view word) {
  std::string typed = tarvaneapi::text::LowerASCII(word);
  std::string block;
  for (auto& child : ChildrenOf(root)) {
    // Hidden commands, help and commands that lead to nothing runnable are never suggested.
    if (!IsAvailable(*child)) continue;
    std::string name = tarvaneapi::text::LowerASCII(CommandName(*child));
    // Past two bytes of difference in length the distance cannot be small enough.
    bool near = (typed.size() > name.size() ? typed.size() - name.size()
                                            : name.size() - typed.size()) <= 2 &&
                EditDistance(typed, name) <= 2;
    // A typed prefix matches however long the name is, so "com" can suggest "completion".
    if (near || name.starts_with(typed)) {
      block += '\t';
      block += CommandName(*child);
      block += '\n';
    }
  }
  return block.empty() ? "" : "\n\nDid you mean this?\n" + block;
}

}  // namespace tarvane::commandline
