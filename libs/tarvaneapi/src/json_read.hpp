// Reading an answer while its bytes are let go; checking a text for writing it straight out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

// Called with the number of leading bytes of the text that the reader will not look at again.
using ConsumedFunc = std::function<void(std::size_t)>;

namespace detail {

// JSON's white space and digits.
inline bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// ReadObject, calling `consumed` every few MiB while it builds the value. The whole text has
// been checked by then and building cannot fail, so the caller may drop those bytes: when the
// reading fails, `consumed` has not been called.
std::expected<Object, std::string> ReadObjectConsuming(std::string_view text,
                                                       const ConsumedFunc& consumed);

// What the straight document needs to know of a checked text besides the text itself.
//
// Spans: where the containers close that an object steps over while it finds its members, the
// non-empty containers that are an object member's value, in the order of their opening
// brackets (any other container is stepped over by writing it: an array's element ends where
// its writing ended). Kept in chunks, so that they grow without being copied.
class Spans {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t size() const { return size_; }
  // Where span i closes (the offset of its bracket).
  std::uint32_t operator[](std::uint32_t i) const { return chunks_[i >> kShift][i & kMask]; }
  // The index of the first span that opens after span i closes. Spans nest, so every span
  // from i + 1 up to that one closes before span i does, and every one from there on after it.
  std::uint32_t Next(std::uint32_t i) const;

  // A span whose close is not known yet; its index.
  std::uint32_t Add() {
    if ((size_ & kMask) == 0) NewChunk();
    return size_++;
  }
  void Close(std::uint32_t i, std::uint32_t close) { chunks_[i >> kShift][i & kMask] = close; }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  static constexpr unsigned kShift = 14;  // chunks of 64 KiB
  static constexpr std::uint32_t kMask = (std::uint32_t{1} << kShift) - 1;
  void NewChunk();

  std::vector<std::unique_ptr<std::uint32_t[]>> chunks_;
  std::uint32_t size_ = 0;
};

// An element of an array that starts a block of a large array's document (the first element
// of each level at least kMarkBytes after the last marked one), and the index of the first
// span at or after it: where a thread can start writing without looking at what comes before.
struct ElementMark {
  std::uint32_t at;
  std::uint32_t span;
};
// The elements inside 1 to 8 containers are marked: the text's document shares only arrays
// inside fewer than kMarkedLevels containers with a second thread.
constexpr int kMarkedLevels = 8;
constexpr std::uint32_t kMarkBytes = std::uint32_t{32} << 10;

struct TextIndex {
  Spans spans;
  // marks[level - 1]: the marked elements inside `level` containers, in the order of the text.
  std::array<std::vector<ElementMark>, kMarkedLevels> marks;
  void clear() {
    spans.clear();
    for (auto& level : marks) level.clear();
  }
};

// Checks the text as the reader does (false where reading would fail: a malformed text, a
// number beyond the double range, nesting deeper than the reader takes, a text of 4 GiB or
// more) and notes its spans and marks.
bool CheckSpans(std::string_view text, TextIndex& index);
// In a text that passed CheckSpans: the string whose opening quote is at p, as the reader
// keeps it (a view of the text, or of `scratch` where it differs), and the number at p. p
// moves past what was read.
std::string_view ReadCheckedString(const char*& p, const char* end, std::string& scratch);
double ReadCheckedNumber(const char*& p, const char* end);

}  // namespace detail
}  // namespace tarvaneapi
