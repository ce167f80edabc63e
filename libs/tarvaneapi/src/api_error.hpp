// Decoding the API's error record from a failed answer, and the texts it uses.
#pragma once

#include <cstdint>
#include <string_view>

#include "tarvaneapi/client.hpp"

namespace tarvaneapi {

// The standard reason phrase of an HTTP status ("Not Found"), or "" when it has none.
std::string_view ReasonPhrase(std::int64_t status);

// The text without white space (as Unicode defines it) at either end.
std::string_view TrimSpace(std::string_view text);

// The Error of an answer with status 400 or above: members of a JSON object body matched by
// exact key, else by key in any case; null members skipped; members of the wrong kind skipped.
// Without a usable code, the reason phrase and the whole trimmed body take their place.
Error DecodeError(int status, std::string_view body);

}  // namespace tarvaneapi
