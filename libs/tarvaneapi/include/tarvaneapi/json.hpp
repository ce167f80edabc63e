// JSON text: reading a value from it, and writing a value as JSON, in the compact form or the
// indented document form that the tool prints.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

class Context;
class RawResponse;

// Reading. The whole text is checked before any value is built; a malformed text, a number
// beyond the double range, or nesting deeper than 10000 levels is a failure. The failure
// texts are not meant for users.
std::expected<Value, std::string> ReadValue(std::string_view text);
// A top-level object gives that Object, the literal null the absent Object; any other
// top-level value is a failure.
std::expected<Object, std::string> ReadObject(std::string_view text);
// Whether the bytes are exactly one well-formed JSON text.
bool IsWellFormed(std::string_view text);

// A number in its JSON form ("1000000", "1e-7").
std::string JSONNumber(double number);

// The compact JSON form: no white space outside texts, keys in byte order, no final newline.
std::string CompactJSON(const Value& value);
// The document form: two-space indentation, keys in byte order, ended by one line feed.
std::string DocumentJSON(const Value& value);
// A list of objects as one array document; an empty list is the document "null".
std::string DocumentJSON(const std::vector<Object>& items);

// An output stream: takes one chunk of bytes, returns the stream's error text if any.
using Writer = std::function<std::expected<void, std::string>(std::string_view)>;
// Writes the document form. A document of up to 1 MiB is handed to the writer in one write; a
// larger one in pieces of about 1 MiB, as it is built, so that memory stays bounded whatever
// the nesting. Before each piece of such a document the context (when given) is looked at:
// once it has ended, writing stops with its cause. The first failed write stops writing and
// is the result.
std::expected<void, std::string> WriteDocument(const Writer& out, const Value& value,
                                               const Context* context = nullptr);
std::expected<void, std::string> WriteDocument(const Writer& out, const std::vector<Object>& items,
                                               const Context* context = nullptr);
// The document form of the Object that ReadResponse makes of the body of an answer that
// Client::Fetch returned (client.hpp), with the same bytes and errors as WriteDocument of it,
// written straight from the bytes where it can: an object as WriteDocumentOfText writes it, and
// a text that is no object and does not start as null as the object {"body": <the text>}.
std::expected<void, std::string> WriteAnswerDocument(const Writer& out, RawResponse answer,
                                                     const Context* context = nullptr);

// Writes the document form of a JSON text that holds one object straight from the text, without
// building its value: the same bytes, pieces and errors as WriteDocument of what ReadObject
// reads from it, in less time and memory. A text that ReadObject would not read as an object
// (malformed, a number beyond the double range, too deeply nested, another kind of value) is
// left to the caller: nothing is written, and the result is false.
std::expected<bool, std::string> WriteDocumentOfText(const Writer& out, std::string_view text,
                                                     const Context* context = nullptr);

}  // namespace tarvaneapi
