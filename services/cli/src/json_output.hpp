// The JSON document that commands print.
#pragma once

#include <expected>
#include <string>

#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// The value as one JSON document (two-space indentation, final line feed), written in pieces
// when it is large; an ended context stops such a document with the context's cause. An
// answer fetched unread is printed with tarvaneapi::WriteAnswerDocument, straight from its
// bytes.
std::expected<void, std::string> printJSON(const tarvaneapi::Writer& out,
                                           const tarvaneapi::Value& value,
                                           const tarvaneapi::Context* context);

}  // namespace tarvane
