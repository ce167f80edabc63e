#include "tarvaneapi/api_error.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvaneapi {
namespace {

// The member for `key`: the exact key first, else one that differs only in case; null
// members count as missing (the result is null).
Value Member(const Object& object, std::string_view key) {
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
  if (value.IsNull()) return true;
  if (!value.IsText()) return false;
  out = value.AsText();
  return true;
}

}  // namespace

std::string_view ReasonPhrase(std::int64_t status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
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
      if (std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18) {
        error.Status = static_cast<std::int64_t>(number);
      } else {
        failed = true;
      }
    }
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
          error.FieldErrors.push_back(std::move(field));
        }
      }
    }
  }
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
