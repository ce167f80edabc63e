// Reading an answer while its bytes are let go.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

// Called with the number of leading bytes of the text that the reader will not look at again.
using ConsumedFunc = std::function<void(std::size_t)>;

namespace detail {

// Whether ReadValue reads the text: well-formed, no number beyond the double range, not too
// large. As fast as IsWellFormed.
bool ReadsWhole(std::string_view text);

// ReadObject, calling `consumed` every few MiB while it builds the value. The whole text has
// been checked by then and building cannot fail, so the caller may drop those bytes: when the
// reading fails, `consumed` has not been called.
std::expected<Object, std::string> ReadObjectConsuming(std::string_view text,
                                                       const ConsumedFunc& consumed);

}  // namespace detail
}  // namespace tarvaneapi
