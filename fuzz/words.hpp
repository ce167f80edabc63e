// Fuzz inputs as command-line words: the bytes split at each NUL byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvane::fuzz {

// Appends the words of the input to `words`; the text after the last NUL is the last word,
// even when it is empty.
inline void AppendWordsAtNul(std::vector<std::string>& words, const std::uint8_t* data,
                             std::size_t size) {
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(std::move(word));
}

}  // namespace tarvane::fuzz
