// The HTTPS layer under Do: one request with its redirects, on libcurl or WinHTTP, sharing one
// pool of connections per process. It knows nothing of the client above it: what a request's
// headers mean, and how large an answer may be, come with the request.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_buffer.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/headers.hpp"

namespace tarvaneapi::transport {

struct Request {
  std::string method;                                        // sent unchanged; "" is GET
  std::string url;                                           // absolute; already known to parse
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  // Names of the headers that are secret: they go along a redirect only to the first
  // request's host or its subdomains, and never from HTTPS to plain HTTP; once left out, they
  // stay out of the rest of the chain.
  std::vector<std::string> secretHeaders;
  std::optional<std::string_view> body;
  std::chrono::nanoseconds timeout{0};  // the whole-request limit; zero or less: none
  std::size_t maxBody = 0;              // the answer's body is cut at this many decoded bytes
};

struct Answer {
  int status = 0;
  Headers headers;
  detail::ByteBuffer body;  // decompressed, cut at maxBody
};

// Checks that the URL can be parsed; the failure reads "parse \"<url>\": <cause>", with a
// password in the URL shown as "***", like every URL in a failure text.
std::expected<void, std::string> CheckURL(std::string_view url);

// Whether `url` names the same scheme, host and port as `base`, the address it was made from.
// A base that does not parse names no host: any URL with a host then differs. Where the
// backend cannot start the answer is true, since Send then sends nothing.
bool SameOrigin(std::string_view base, std::string_view url);

// Sends the request, following redirects, and reads the whole answer. A failure is the text
// the user reads: "<Method> \"<url>\": <cause>" when no answer came, the cause alone when
// reading the body failed.
std::expected<Answer, std::string> Send(const Context& context, const Request& request);

}  // namespace tarvaneapi::transport
