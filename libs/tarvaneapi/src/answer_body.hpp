// The rule by which a successful answer's body becomes the Object of a Response, shared by
// ReadResponse and the readers that must agree with it.
#pragma once

#include <string_view>

#include "json_read.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi::detail {

// An empty or white-space text is the empty Object; a JSON object or null is that Object; any
// other text is the object {"body": <the text>}. `consumed` (when set) is told of the bytes
// that the reader will not look at again, only once the text is known to read as JSON.
Object AnswerBody(std::string_view text, const ConsumedFunc& consumed = {});

}  // namespace tarvaneapi::detail
