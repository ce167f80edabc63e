// The client: one authenticated JSON request against the API (Client::Do) and what it
// returns. The API's error record is in api_error.hpp, the header collection in headers.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvaneapi/api_error.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/headers.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

// The API address used when a Client names none.
inline constexpr std::string_view kDefaultBaseURL = "https://api.tarvane.cloud";

// Answers are read up to this many (decompressed) bytes; the rest is dropped without error.
inline constexpr std::size_t kMaxAnswerBytes = 64 << 20;

// The limits of every request sent through a Client (its HTTP field): the whole-request time
// limit covers connecting, every redirect, sending and reading the whole body. Zero or less
// means no limit.
struct RequestLimits {
  std::chrono::nanoseconds Timeout{0};
};

// A successful answer: the decoded body and the answer's headers.
struct Response {
  Object body;
  Headers header;
};

// Extra request headers: a name and one value each; an extra header replaces a built-in one
// of the same name (compared without regard to case).
using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

struct Client {
  std::string BaseURL;                       // empty: kDefaultBaseURL
  std::string APIKey;                        // empty: every Do fails with the no-API-key error
  std::string UserAgent;                     // empty: the transport's own
  const RequestLimits* HTTP = nullptr;       // not owned; null: a 60 second time limit
  std::chrono::nanoseconds PollInterval{0};  // zero: 3 seconds

  // Sends one request and reads the whole answer. `method` is sent unchanged ("" is GET);
  // `path` is appended to the base address as it is. A present body, even an empty one, is
  // sent with a Content-Type. Answers of status 400 and above come back as an Error.
  std::expected<Response, Failure> Do(const Context& context, std::string_view method,
                                      std::string_view path, const ExtraHeaders& extra = {},
                                      std::optional<std::string_view> body = std::nullopt) const;
};

}  // namespace tarvaneapi
