// What an HTTP backend (libcurl on Linux, WinHTTP on Windows) supplies to the request loop of
// Send: URL parsing and one request of a redirect chain. The loop itself, with the redirect
// rules and the key's safe forms, is the same on every system.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/transport.hpp"
#include "transport/url.hpp"

namespace tarvaneapi::transport {

using Clock = std::chrono::steady_clock;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The two texts of the whole-request time limit.
inline constexpr const char* kHeadersTimeoutText =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
inline constexpr const char* kBodyTimeoutText =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";

// Of a redirect's own body only this much is read; past it the connection is dropped.
inline constexpr std::size_t kMaxRedirectBody = 64 << 10;
inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;
inline constexpr const char* kLibraryUserAgent = "tarvaneapi/0.1.407";

struct HopFailure {
  bool inBody = false;  // the headers had arrived: the failure text carries no method and URL
  std::string cause;
};

// One request of a redirect chain, as the loop hands it to the backend.
struct Hop {
  const std::string& method;
  const Target& target;
  const HeaderList& headers;
  std::optional<std::string_view> body;
  std::size_t maxBody;
  std::optional<Clock::time_point> deadline;
  // The transport asked for gzip: a compressed answer is decoded (BodyDecoder). Backends
  // never decode on their own.
  bool decode;
};

// Makes the backend ready (loads libcurl, opens the WinHTTP session) once per process; the
// failure is the cause of the first request's failure text.
std::expected<void, std::string> StartBackend();
std::expected<Target, std::string> ParseTarget(std::string_view url);
std::expected<std::string, std::string> ResolveTarget(std::string_view base,
                                                      std::string_view location);
// Sends one request and reads its answer. Redirects are answers like any other; the body of
// one that will be followed (3xx with a Location) is dropped.
std::expected<Answer, HopFailure> PerformHop(const Context& context, const Hop& hop);

bool SameHeaderName(std::string_view a, std::string_view b);
bool IsRedirect(long status);
// A Content-Length value: digits, or a list of equal ones separated by commas; nothing when
// it is malformed or too large.
std::optional<std::uint64_t> ParseContentLength(std::string_view value);

}  // namespace tarvaneapi::transport
