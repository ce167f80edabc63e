// The client: one authenticated JSON request against the API (Client::Do) and what it
// returns, also in two steps: fetching the answer (Client::Fetch) and reading its body
// (ReadResponse). The API's error record is in api_error.hpp, the header collection in
// headers.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvaneapi/api_error.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/headers.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

namespace detail {
class ByteBuffer;
}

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

// A successful answer as it arrived, its body not yet read: the body's bytes (decompressed,
// cut at kMaxAnswerBytes) in the buffer they were received into, and the answer's headers.
// Moving it moves no bytes.
class RawResponse {
 public:
  RawResponse();
  RawResponse(RawResponse&&) noexcept;
  RawResponse& operator=(RawResponse&&) noexcept;
  ~RawResponse();

  std::string_view Body() const;
  const Headers& Header() const { return header_; }

 private:
  friend struct Client;
  friend Response ReadResponse(RawResponse answer);

  RawResponse(std::unique_ptr<detail::ByteBuffer> body, Headers header);

  std::unique_ptr<detail::ByteBuffer> body_;  // null: no bytes
  Headers header_;
};

// The answer's body read as Do reads it: an empty or white-space body is the empty Object, a
// JSON object or null that Object, anything else the object {"body": <the text>}. A large
// body's bytes are let go while its value is built. WriteAnswerDocument (json.hpp) prints it.
Response ReadResponse(RawResponse answer);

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

  // Do without reading the answer's body: the same request, the same checks and the same
  // failures (an answer of status 400 and above is the Error), the body left as it arrived.
  // Do is Fetch, then ReadResponse.
  std::expected<RawResponse, Failure> Fetch(
      const Context& context, std::string_view method, std::string_view path,
      const ExtraHeaders& extra = {}, std::optional<std::string_view> body = std::nullopt) const;
};

}  // namespace tarvaneapi
