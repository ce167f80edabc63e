// From words to a command: the command words followed from the root down.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commandline/command.hpp"

namespace tarvane::commandline {

struct Resolution {
  Command* command = nullptr;
  std::vector<std::string> words;  // what is left once the command words are taken out
};

// The position of the first command word of `words` as `command` sees it: option words are
// passed over (with the word after them when they take a value), "--" ends the search.
std::optional<std::size_t> FirstCommandWord(const Command& command,
                                            std::span<const std::string> words);

// Follows the command words from the root down as far as they name children. Fails only at
// the root, with the unknown-command error and its suggestions.
std::expected<Resolution, std::string> Resolve(Command& root, std::span<const std::string> words);

// "\n\nDid you mean this?\n" and the root's children that resemble `word`, or "".
std::string Suggestions(const Command& root, std::string_view word);

// Byte-wise edit distance (insertions, deletions, substitutions).
std::size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace tarvane::commandline
