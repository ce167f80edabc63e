// Reading an answer while its bytes are let go.
#pragma once

#include <cstddef>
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

}  // namespace detail
}  // namespace tarvaneapi
