// The JSON document that commands print.
#pragma once

#include <expected>
#include <string>

#include "tarvaneapi/client.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// The value as one JSON document (two-space indentation, final line feed), written in pieces
// when it is large; an ended context stops such a document with the context's cause.
std::expected<void, std::string> printJSON(const tarvaneapi::Writer& out,
                                           const tarvaneapi::Value& value,
                                           const tarvaneapi::Context* context);

// An answer printed as printJSON prints the body that Session::Request reads from it. A body
// that is a JSON object is written straight from its text: the same bytes, in less time and
// memory than through its value.
std::expected<void, std::string> printAnswer(const tarvaneapi::Writer& out,
                                             tarvaneapi::RawResponse answer,
                                             const tarvaneapi::Context* context);

}  // namespace tarvane
