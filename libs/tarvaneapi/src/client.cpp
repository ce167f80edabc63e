/*
 * Sends one API request and turns its answer into a JSON object. Client::Do runs Fetch and hands
 * the result to ReadResponse; Fetch by itself leaves the body as raw bytes. Fetch checks the key,
 * method, URL and origin before it sends, then sets the headers in layers where a later one
 * replaces an earlier. Failures come back as std::unexpected: a text from a check or the
 * transport, or a decoded error with the answer's headers for a status of 400 or more.
 */
#include "tarvaneapi/client.hpp"

#include "byte_buffer.hpp"
#include "json_read.hpp"
#include "tarvaneapi/text.hpp"
#include "transport/failure_text.hpp"
#include "transport/transport.hpp"
#include "transport/url.hpp"

namespace tarvaneapi {
namespace {

constexpr std::chrono::seconds kDefaultTimeout(60);
constexpr std::string_view kKeyHeader = "X-Api-Key";

// Sets a request header, replacing an earlier value of the same name in its place.
void SetHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name,
               std::string_view value) {
  for (auto& header : headers) {
    if (text::EqualFoldASCII(header.first, name)) {
      header = {std::string(name), std::string(value)};
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::unexpected<Failure> FailureOf(std::string text) {
  return std::unexpected(Failure::FromText(std::move(text)));
}

}  // namespace

// Defaulted here, where ByteBuffer is a complete type: unique_ptr needs that to delete the body.
RawResponse::RawResponse() = default;
RawResponse::RawResponse(RawResponse&&) noexcept = default;
RawResponse& RawResponse::operator=(RawResponse&&) noexcept = default;
RawResponse::~RawResponse() = default;

RawResponse::RawResponse(std::unique_ptr<detail::ByteBuffer> body, Headers header)
    : body_(std::move(body)), header_(std::move(header)) {}

// The view points into body_, so it must not outlive this response or a move out of it; without a
// body it is empty.
std::string_view RawResponse::Body() const {
  return body_ ? body_->View() : std::string_view();
}

Response ReadResponse(RawResponse answer) {
  std::string_view text = answer.Body();
  // A blank body is an empty object, not text to wrap under "body" below.
  if (text::TrimSpace(text).empty()) return Response{Object(), std::move(answer.header_)};
  detail::ByteBuffer* bytes = answer.body_.get();
  // A large answer's bytes go while its value is built, so the two are never whole together;
  // a failed read has let no byte go.
  auto object = detail::ReadObjectConsuming(text, [bytes](std::size_t consumed) {
    if (bytes != nullptr) bytes->DropPrefix(consumed);
  });
  if (object) return Response{std::move(*object), std::move(answer.header_)};
  // Text that does not read as an object is no failure: a body of plain busy becomes {"body":
  // "busy"}. This relies on the bytes still being whole after a failed read.
  Object wrapped;
  wrapped.Set("body", Value(text));
  return Response{std::move(wrapped), std::move(answer.header_)};
}

std::expected<Response, Failure> Client::Do(const Context& context, std::string_view method,
                                            std::string_view path, const ExtraHeaders& extra,
                                            std::optional<std::string_view> body) const {
  auto answer = Fetch(context, method, path, extra, body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return ReadResponse(std::move(*answer));
}

std::expected<RawResponse, Failure> Client::Fetch(const Context& context, std::string_view method,
                                                  std::string_view path, const ExtraHeaders& extra,
                                                  std::optional<std::string_view> body) const {
  // Required even when `extra` brings a key of its own.
  if (APIKey.empty()) return FailureOf("no API key: set TARVANE_API_KEY");

  // Trailing slashes go, so that a base ending in "/v1/" and the path "/items" join as
  // "/v1/items".
  std::string_view base = BaseURL.empty() ? kDefaultBaseURL : std::string_view(BaseURL);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = std::string(base) + std::string(path);

  // An empty method passes here unchecked.
  if (!method.empty() && !transport::IsToken(method)) {
    return FailureOf("invalid method " + transport::Quote(method));
  }
  if (auto parsed = transport::CheckURL(url); !parsed) return FailureOf(parsed.error());
  // The path is appended as it is, so that one not starting with "/" could name another host
  // or port ("@evil.example/x", ".evil.example/x", ":8443/x"): the key must not go there.
  if (!transport::SameOrigin(base, url)) {
    return FailureOf("the path " + transport::Quote(path) + " leads away from " +
                     transport::Redacted(base) + ": start it with \"/\"");
  }

  transport::Request request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.body = body;
  // A Timeout in HTTP is taken as it stands, zero included; the default applies only without HTTP.
  request.timeout = HTTP ? HTTP->Timeout : kDefaultTimeout;
  request.maxBody = kMaxAnswerBytes;
  SetHeader(request.headers, kKeyHeader, APIKey);
  SetHeader(request.headers, "Accept", "application/json");
  if (!UserAgent.empty()) SetHeader(request.headers, "User-Agent", UserAgent);
  if (body) {
    // The comparison is exact, so "patch" in lower case gets application/json. A body that is
    // present but empty still sets the header.
    SetHeader(request.headers, "Content-Type",
              method == "PATCH" ? "application/merge-patch+json" : "application/json");
  }
  // Last, so that the caller's headers win: an "accept" in `extra` replaces the Accept set above,
  // whatever its case.
  for (const auto& [name, value] : extra) SetHeader(request.headers, name, value);
  // The key, also one that the caller gave, stays on the API's host.
  request.secretHeaders.emplace_back(kKeyHeader);

  auto answer = transport::Send(context, request);
  if (!answer) return FailureOf(std::move(answer.error()));

  // Any status below 400, a 3xx included, counts as an answer.
  if (answer->status >= 400) {
    return std::unexpected(
        Failure{DecodeError(answer->status, answer->body.View()), std::move(answer->headers)});
  }
  // Moving the buffer hands over its block, so a large body is not copied.
  return RawResponse(std::make_unique<detail::ByteBuffer>(std::move(answer->body)),
                     std::move(answer->headers));
}

}  // namespace tarvaneapi
