/*
 * Turns the body of a failed answer into an Error and renders errors as text. DecodeError reads
 * the body as JSON and takes members out through ReadText, which finds them with Member. A
 * mismatch sets one failed flag instead of stopping, so the other members are still read. At the
 * end a set flag or an empty code puts the reason phrase and the trimmed body in place of code and
 * detail.
 */
#include "tarvaneapi/api_error.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvaneapi {
namespace {

// The member for `key`: the exact key first, else one that differs only in case; null
// members count as missing (the result is null).
Value Member(const Object& object, std::string_view key) {
  // An exact key that holds null does not end the search: with {"code": null, "Code": "x"},
  // looking up "code" gives "x".
  Value exact = object.Get(key);
  if (!exact.IsNull()) return exact;
  for (const auto& [name, value] : object.Entries()) {
    if (!value.IsNull() && text::EqualFoldASCII(name, key)) return value;
  }
  return Value();
}

// Sets `out` from a text member; false when the member has another kind.
bool ReadText(const Object& object, std::string_view key, std::string& out) {
  Value value = Member(object, key);
  // A missing or null member counts as success and leaves `out` as it was.
  if (value.IsNull()) return true;
  if (!value.IsText()) return false;
  out = value.AsText();
  return true;
}

}  // namespace

std::string_view ReasonPhrase(std::int64_t status) {
  static constexpr std::pair<std::int64_t, std::string_view> kPhrases[] = {
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return "";
}

Error DecodeError(int status, std::string_view body) {
  Error error;
  error.Status = status;
  bool failed = false;
  auto parsed = ReadValue(body);
  if (!parsed || !parsed->IsObject()) {
    failed = true;
  } else {
    Object object = parsed->AsObject();
    if (Value value = Member(object, "status"); !value.IsNull()) {
      // A status that is not a number fails the same test as a fractional one.
      constexpr double kNotAWholeNumber = 0.5;
      double number = value.IsNumber() ? value.AsNumber() : kNotAWholeNumber;
      // Infinities pass the trunc test and are stopped by the bounds, which lie just inside the
      // 64-bit range (about 9.22e18) so that the cast is defined; NaN fails the comparison. So
      // 404.0 is taken, while 404.5 or a text sets failed and leaves the HTTP status.
      if (std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18) {
        error.Status = static_cast<std::int64_t>(number);
      } else {
        failed = true;
      }
    }
    // ReadText stands to the left of || so that it runs even when failed is already set; swapped,
    // one mismatch would leave the later members unread.
    failed = !ReadText(object, "code", error.Code) || failed;
    failed = !ReadText(object, "detail", error.Detail) || failed;
    failed = !ReadText(object, "requestId", error.RequestID) || failed;
    if (Value list = Member(object, "fieldErrors"); !list.IsNull()) {
      if (!list.IsArray()) {
        failed = true;
      } else {
        for (const Value& item : list.AsArray()) {
          FieldError field;
          if (item.IsObject()) {
            failed = !ReadText(item.AsObject(), "field", field.Field) || failed;
            failed = !ReadText(item.AsObject(), "message", field.Message) || failed;
          } else if (!item.IsNull()) {
            failed = true;
          }
          // A null item still adds an entry, with both texts empty.
          error.FieldErrors.push_back(std::move(field));
        }
      }
    }
  }
  // The phrase comes from the `status` argument, not from error.Status, which the body may have
  // changed. Request id and field errors already read stay. For example, status 404 with the body
  // {"code": 5} gives the code "Not Found" and the whole body as detail.
  if (failed || error.Code.empty()) {
    error.Code = std::string(ReasonPhrase(status));
    error.Detail = std::string(text::TrimSpace(body));
  }
  return error;
}

std::string Error::Text() const {
  std::string text = std::to_string(Status) + " " + Code + ": " + Detail;
  for (const FieldError& field : FieldErrors) text += "\n  " + field.Field + ": " + field.Message;
  if (!RequestID.empty()) text += "\n  requestId: " + RequestID;
  return text;
}

std::string Failure::Text() const {
  if (const Error* error = APIError()) return error->Text();
  return std::get<std::string>(what);
}

}  // namespace tarvaneapi
