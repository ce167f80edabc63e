// One authenticated JSON request against the API (Client::Do), the API's error record, the
// header collection of an answer, and the paths of things that live inside a project.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tarvaneapi/context.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

// The API address used when a Client names none.
inline constexpr std::string_view DefaultBaseURL = "https://api.tarvane.cloud";

// Answers are read up to this many (decompressed) bytes; the rest is dropped without error.
inline constexpr std::size_t MaxAnswerBytes = 64 << 20;

// The header collection of an HTTP answer: names compared without regard to case, each name
// holding one or more values in the order they arrived. Names are indexed, so that an answer
// with a great many of them costs time in proportion.
class Headers {
 public:
  void Add(std::string_view name, std::string_view value);
  // The first value of the name, or "" when there is none.
  std::string Get(std::string_view name) const;
  // Every value of the name, in order; empty when there is none.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // The names as first received, each with its values, in order of arrival.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& Entries() const {
    return entries_;
  }

 private:
  const std::vector<std::string>* find(std::string_view name) const;

  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // lower-case name -> entry
};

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
  std::variant<std::string, Error> What;
  Headers AnswerHeaders;  // set only with an Error

  static Failure FromText(std::string text) { return Failure{std::move(text), {}}; }
  // The Error when the API answered with one, else null.
  const Error* APIError() const { return std::get_if<Error>(&What); }
  std::string Text() const;
};

// The carrier of requests: its whole-request time limit covers connecting, every redirect,
// sending and reading the whole body. Zero or less means no limit.
struct HTTPClient {
  std::chrono::nanoseconds Timeout{0};
};

// A successful answer: the decoded body and the answer's headers.
struct Response {
  Object Body;
  Headers Header;
};

// Extra request headers: a name and one value each; an extra header replaces a built-in one
// of the same name (compared without regard to case).
using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

struct Client {
  std::string BaseURL;                       // empty: DefaultBaseURL
  std::string APIKey;                        // empty: every Do fails with the no-API-key error
  std::string UserAgent;                     // empty: the transport's own
  const HTTPClient* HTTP = nullptr;          // not owned; null: a 60 second time limit
  std::chrono::nanoseconds PollInterval{0};  // zero: 3 seconds

  // Sends one request and reads the whole answer. `method` is sent unchanged ("" is GET);
  // `path` is appended to the base address as it is. A present body, even an empty one, is
  // sent with a Content-Type. Answers of status 400 and above come back as an Error.
  std::expected<Response, Failure> Do(const Context& context, std::string_view method,
                                      std::string_view path, const ExtraHeaders& extra = {},
                                      std::optional<std::string_view> body = std::nullopt) const;
};

// "/v1/projects/<project>" then "/<part>" for each part, each escaped as one path segment.
std::string ProjectPath(std::string_view project,
                        std::initializer_list<std::string_view> parts = {});
std::string ProjectPath(std::string_view project, const std::vector<std::string>& parts);

}  // namespace tarvaneapi
