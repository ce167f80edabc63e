// The request loop of Send: header checks, the time limit, and the redirect chain with its
// rules (next method and body, at most 10 requests, where the key may go). The backend sends
// each single request.
#include "transport/transport.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "tarvaneapi/text.hpp"
#include "transport/backend.hpp"
#include "transport/failure_text.hpp"

namespace tarvaneapi::transport {
namespace {

constexpr int kMaxRequests = 10;

void EraseHeader(HeaderList& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return SameHeaderName(h.first, name); });
}

}  // namespace

bool SameHeaderName(std::string_view a, std::string_view b) {
  return text::EqualFoldASCII(a, b);
}

std::optional<std::uint64_t> ParseContentLength(std::string_view value) {
  std::optional<std::uint64_t> length;
  for (;;) {
    auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return std::nullopt;
      if (n > (static_cast<std::uint64_t>(INT64_MAX) - static_cast<unsigned>(c - '0')) / 10)
        return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (length && *length != n) return std::nullopt;
    length = n;
    if (comma == std::string_view::npos) return length;
    value.remove_prefix(comma + 1);
  }
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::expected<void, std::string> CheckURL(std::string_view url) {
  if (!StartBackend()) return {};  // Send reports it
  auto target = ParseTarget(url);
  if (!target) return std::unexpected("parse " + Quote(Redacted(url)) + ": " + target.error());
  return {};
}

bool SameOrigin(std::string_view base, std::string_view url) {
  if (!StartBackend()) return true;
  auto to = ParseTarget(url);
  if (!to) return true;  // CheckURL reports it
  auto from = ParseTarget(base);
  if (!from) return to->host.empty() && to->port.empty();
  return from->scheme == to->scheme && from->host == to->host && from->port == to->port;
}

std::expected<Answer, std::string> Send(const Context& context, const Request& request) {
  const std::string label = MethodLabel(request.method);
  auto fail = [&](std::string_view url, std::string_view cause) {
    return std::unexpected(label + " " + Quote(Redacted(url)) + ": " + std::string(cause));
  };
  if (auto started = StartBackend(); !started) return fail(request.url, started.error());

  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name)) return fail(request.url, "invalid header field name " + Quote(name));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      // The value itself is never shown: it may be the API key.
      return fail(request.url, "invalid header field value for " + Quote(name));
    }
  }

  std::optional<Clock::time_point> deadline;
  if (request.timeout.count() > 0) {
    // A limit beyond the clock's range is none.
    deadline = Context::After(std::chrono::duration_cast<Clock::duration>(request.timeout));
  }
  std::string method = request.method.empty() ? "GET" : request.method;
  std::string url = request.url;
  std::optional<std::string_view> body = request.body;
  HeaderList headers = request.headers;
  // Compressed answers are asked for and decoded here, the same on every backend, unless
  // the caller names an encoding of its own and takes the bytes as they come.
  bool decode = std::none_of(headers.begin(), headers.end(), [](const auto& h) {
    return SameHeaderName(h.first, "Accept-Encoding");
  });
  if (decode) headers.emplace_back("Accept-Encoding", "gzip");
  std::string firstHost;
  std::string previousScheme;

  // One request at a time goes through the process's pool of connections.
  static std::mutex* const pool = new std::mutex;
  std::lock_guard lock(*pool);

  for (int hop = 1;; ++hop) {
    auto target = ParseTarget(url);
    if (!target) return fail(url, target.error());
    if (hop == 1) {
      firstHost = target->host;
    } else if (!SameHostOrSubdomain(firstHost, target->host) ||
               (previousScheme == "https" && target->scheme == "http")) {
      // Once dropped, a secret stays out of every later request of the chain.
      for (const std::string& secret : request.secretHeaders) EraseHeader(headers, secret);
    }
    if (target->scheme != "http" && target->scheme != "https") {
      return fail(url, "unsupported protocol scheme " + Quote(target->scheme));
    }
    if (target->host.empty()) return fail(url, "no host in request URL");
    if (context.Done()) return fail(url, context.Cause());
    if (deadline && Clock::now() >= *deadline) return fail(url, kHeadersTimeoutText);

    auto answer =
        PerformHop(context, Hop{method, *target, headers, body, request.maxBody, deadline, decode});
    if (!answer) {
      if (answer.error().inBody) return std::unexpected(answer.error().cause);
      return fail(url, answer.error().cause);
    }
    // A redirect without a Location is an answer like any other.
    if (!IsRedirect(answer->status) || answer->headers.Get("Location").empty()) {
      return std::move(*answer);
    }

    auto next = ResolveTarget(url, answer->headers.Get("Location"));
    if (!next) return fail(url, "invalid redirect location: " + next.error());
    if (hop == kMaxRequests) return fail(*next, "stopped after 10 redirects");
    if (answer->status != 307 && answer->status != 308) {
      if (method != "HEAD") method = "GET";
      body.reset();
      EraseHeader(headers, "Content-Type");
    }
    previousScheme = target->scheme;
    url = std::move(*next);
  }
}

}  // namespace tarvaneapi::transport
