// The API's error record, decoded from every answer with status 400 or above, and the failure
// that Client::Do returns in place of an answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tarvaneapi/headers.hpp"

namespace tarvaneapi {

struct FieldError {
  std::string Field;
  std::string Message;
};

// The API's error record, decoded from an answer with status 400 or above.
struct Error {
  std::int64_t Status = 0;
  std::string Code;
  std::string Detail;
  std::string RequestID;
  std::vector<FieldError> FieldErrors;

  // "<status> <code>: <detail>", then "\n  <field>: <message>" per field error, then
  // "\n  requestId: <id>" when there is one.
  std::string Text() const;
};

// What Do returns instead of an answer: either the API's Error (with the headers of the
// answer that carried it) or a plain text.
struct Failure {
  std::variant<std::string, Error> what;
  Headers answerHeaders;  // set only with an Error

  static Failure FromText(std::string text) { return Failure{std::move(text), {}}; }
  // The Error when the API answered with one, else null.
  const Error* APIError() const { return std::get_if<Error>(&what); }
  std::string Text() const;
};

// The Error of an answer with status 400 or above: members of a JSON object body matched by
// exact key, else by key in any case; null members skipped; members of the wrong kind skipped.
// Without a usable code, the reason phrase and the whole trimmed body take their place.
Error DecodeError(int status, std::string_view body);

// The standard reason phrase of an HTTP status ("Not Found"), or "" when it has none.
std::string_view ReasonPhrase(std::int64_t status);

}  // namespace tarvaneapi
