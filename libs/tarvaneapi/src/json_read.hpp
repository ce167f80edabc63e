// Reading an answer while its bytes are let go; checking a text for writing it straight out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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

// A member of a top-level object as it stands in the text: its key's bytes between the
// quotes, escapes unresolved, and the offset at which its value begins.
struct RawMember {
  std::string_view key;
  std::size_t value;
};

// Whether ReadValue reads the text: well-formed, no number beyond the double range, not too
// large; about as fast as IsWellFormed. `members` gets the members of a top-level object in
// the order of the text (none for any other value), as far as the check got.
bool ReadsWhole(std::string_view text, std::vector<RawMember>& members);

// ReadObject, calling `consumed` every few MiB while it builds the value. The whole text has
// been checked by then and building cannot fail, so the caller may drop those bytes: when the
// reading fails, `consumed` has not been called.
std::expected<Object, std::string> ReadObjectConsuming(std::string_view text,
                                                       const ConsumedFunc& consumed);

// Where a container of a text closes (the offset of its bracket) and the index of the first
// container that opens after that.
struct ContainerSpan {
  std::uint32_t close = 0;
  std::uint32_t next = 0;
};
// Checks the text as the reader does (false where reading would fail: a malformed text, a
// number beyond the double range, nesting deeper than the reader takes, a text of 4 GiB or
// more) and notes the span of every container, empty ones too, in the order of their opening
// brackets.
bool CheckSpans(std::string_view text, std::vector<ContainerSpan>& spans);
// Bytes of a text that arrive over time at an address that does not change.
class ArrivingBytes {
 public:
  // Waits until more than `seen` bytes are there or no more will come; how many are there.
  virtual std::size_t WaitBeyond(std::size_t seen) = 0;

 protected:
  ~ArrivingBytes() = default;
};
// CheckSpans of a text while it arrives: the first `size` bytes are at `start`, and the check
// waits for more where it needs them. Its result is CheckSpans' of the whole text (the bytes
// there once no more come).
bool CheckSpansArriving(const char* start, std::size_t size, ArrivingBytes& arriving,
                        std::vector<ContainerSpan>& spans);
// In a text that passed CheckSpans: the string whose opening quote is at p, as the reader
// keeps it (a view of the text, or of `scratch` where it differs), and the number at p. p
// moves past what was read.
std::string_view ReadCheckedString(const char*& p, const char* end, std::string& scratch);
double ReadCheckedNumber(const char*& p, const char* end);

}  // namespace detail
}  // namespace tarvaneapi
