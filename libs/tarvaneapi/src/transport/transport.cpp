#include "transport/transport.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "transport/curl_library.hpp"
#include "transport/proxy.hpp"
#include "transport/url.hpp"

namespace tarvaneapi::transport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 30000;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kMaxIdleConnections = 100;
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// Of a redirect's own body only this much is read; past it the connection is dropped.
constexpr std::size_t kMaxRedirectBody = 64 << 10;
constexpr int kMaxRequests = 10;
constexpr long kReadBufferBytes = 256 << 10;
constexpr const char* kUserAgent = "tarvaneapi/0.1.407";

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(x) == fold(y);
  });
}

void eraseHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The one pool of connections of the process: a multi handle that is never released, used by
// one request at a time.
struct Pool {
  std::mutex mutex;
  CURLM* multi = nullptr;
};

Pool& pool() {
  static Pool* shared = new Pool;
  return *shared;
}

// What the callbacks of one request see.
struct Transfer {
  std::size_t maxBody = 0;
  Answer answer;
  long status = 0;
  bool headersDone = false;
  bool redirect = false;  // a redirect that will be followed: its body is dropped
  std::size_t dropped = 0;
  bool cut = false;  // the body reached maxBody and the rest was left unread
  std::size_t headerBytes = 0;
  bool headersTooLarge = false;
  std::size_t expected = 0;  // the announced length of the body, when there is one
  bool encoded = false;      // compressed: the announced length is not the body's
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  t->headerBytes += length;
  if (t->headerBytes > kMaxHeaderBytes) {
    t->headersTooLarge = true;
    return 0;
  }
  std::string_view line = trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new header block: an interim answer's headers are forgotten.
    t->answer.headers = Headers();
    t->status = 0;
    t->expected = 0;
    t->encoded = false;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      t->status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
    }
    return length;
  }
  if (line.empty()) {
    if (t->status >= 200 || t->status < 100) {
      t->headersDone = true;
      t->redirect = isRedirect(t->status) && !t->answer.headers.Get("Location").empty();
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    t->answer.headers.Add(name, value);
    // Only a trusted length is worth reserving for: not a compressed one.
    if (sameName(name, "Content-Length")) {
      t->expected = std::strtoull(std::string(value).c_str(), nullptr, 10);
    }
    t->encoded = t->encoded || sameName(name, "Content-Encoding");
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  if (t->redirect) {
    t->dropped += length;
    return t->dropped > kMaxRedirectBody ? 0 : length;
  }
  if (t->answer.body.empty() && t->expected > 0 && !t->encoded) {
    t->answer.body.reserve(std::min<std::size_t>(t->maxBody, t->expected));
  }
  size_t room = t->maxBody - t->answer.body.size();
  if (length > room) {
    t->answer.body.append(data, room);
    t->cut = true;
    return 0;  // stops the transfer: the rest is not read
  }
  t->answer.body.append(data, length);
  return length;
}

struct HopFailure {
  bool inBody = false;
  std::string cause;
};

struct EasyGuard {
  const CurlLibrary& curl;
  CURL* easy;
  curl_slist* headers = nullptr;
  bool added = false;
  ~EasyGuard() {
    if (added) curl.multi_remove_handle(pool().multi, easy);
    if (easy) curl.easy_cleanup(easy);
    if (headers) curl.slist_free_all(headers);
  }
};

int waitMillis(const Context& context, const std::optional<Clock::time_point>& deadline) {
  auto limit = Clock::now() + std::chrono::seconds(1);
  if (deadline && *deadline < limit) limit = *deadline;
  if (auto own = context.Deadline(); own && *own < limit) limit = *own;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// One request of a redirect chain.
std::expected<Answer, HopFailure> perform(
    const CurlLibrary& curl, const Context& context,
    const std::optional<Clock::time_point>& deadline, const std::string& method,
    const Target& target, const std::vector<std::pair<std::string, std::string>>& headers,
    const std::optional<std::string_view>& body, std::size_t maxBody) {
  EasyGuard guard{curl, curl.easy_init()};
  CURL* easy = guard.easy;
  if (!easy) return std::unexpected(HopFailure{false, "cannot start a transfer"});

  bool namesEncoding = false;
  bool namesType = false;
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    guard.headers = curl.slist_append(guard.headers, line.c_str());
    namesEncoding = namesEncoding || sameName(name, "Accept-Encoding");
    namesType = namesType || sameName(name, "Content-Type");
  }
  guard.headers = curl.slist_append(guard.headers, "Expect:");
  if (body && !namesType) guard.headers = curl.slist_append(guard.headers, "Content-Type:");

  Transfer t;
  t.maxBody = maxBody;
  char error[CURL_ERROR_SIZE] = "";
  std::string proxy = ChooseProxy(target.scheme, target.host, target.port, ::getenv);

  curl.easy_setopt(easy, CURLOPT_URL, target.wire.c_str());
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl.easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl.easy_setopt(easy, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  curl.easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  // The proxy is always named here; "" also keeps libcurl from reading the environment.
  curl.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl.easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl.easy_setopt(easy, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    curl.easy_setopt(easy, CURLOPT_CAPATH, dir);
  }
  if (namesEncoding) {
    curl.easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  } else {
    curl.easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, guard.headers);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &t);

  if (method == "HEAD") {
    curl.easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (body) {
    curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLM* multi = pool().multi;
  if (curl.multi_add_handle(multi, easy) != CURLM_OK) {
    return std::unexpected(HopFailure{false, "cannot start a transfer"});
  }
  guard.added = true;

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    curl.multi_perform(multi, &running);
    bool finished = false;
    int queued = 0;
    while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        finished = true;
        result = message->data.result;
      }
    }
    if (finished) break;
    if (context.Done()) return std::unexpected(HopFailure{t.headersDone, context.Cause()});
    if (deadline && Clock::now() >= *deadline) {
      return std::unexpected(
          t.headersDone
              ? HopFailure{true,
                           "context deadline exceeded (Client.Timeout or context cancellation "
                           "while reading body)"}
              : HopFailure{false,
                           "context deadline exceeded (Client.Timeout exceeded while awaiting "
                           "headers)"});
    }
    curl_waitfd wake{context.WakeFd(), CURL_WAIT_POLLIN, 0};
    curl.multi_poll(multi, &wake, 1, waitMillis(context, deadline), nullptr);
  }

  bool stoppedOnPurpose = result == CURLE_WRITE_ERROR && (t.cut || t.redirect);
  if (result != CURLE_OK && !stoppedOnPurpose) {
    if (t.headersTooLarge) return std::unexpected(HopFailure{false, "answer headers too large"});
    if (t.headersDone && result == CURLE_PARTIAL_FILE) {
      return std::unexpected(HopFailure{true, "unexpected EOF"});
    }
    std::string cause = error[0] ? std::string(error) : curl.easy_strerror(result);
    return std::unexpected(HopFailure{t.headersDone, cause});
  }
  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  t.answer.status = static_cast<int>(status);
  return std::move(t.answer);
}

}  // namespace

std::expected<void, std::string> CheckURL(std::string_view url) {
  auto loaded = LoadCurl();
  if (!loaded) return {};  // Send reports it
  auto target = ParseURL(**loaded, url);
  if (!target) return std::unexpected("parse " + Quote(url) + ": " + target.error());
  return {};
}

std::expected<Answer, std::string> Send(const Context& context, const Request& request) {
  const std::string label = MethodLabel(request.method);
  auto fail = [&](std::string_view url, std::string_view cause) {
    return std::unexpected(label + " " + Quote(url) + ": " + std::string(cause));
  };
  auto loaded = LoadCurl();
  if (!loaded) return fail(request.url, loaded.error());
  const CurlLibrary& curl = **loaded;

  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name)) return fail(request.url, "invalid header field name " + Quote(name));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      // The value itself is never shown: it may be the API key.
      return fail(request.url, "invalid header field value for " + Quote(name));
    }
  }

  std::optional<Clock::time_point> deadline;
  if (request.timeout.count() > 0) {
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(request.timeout);
  }
  std::string method = request.method.empty() ? "GET" : request.method;
  std::string url = request.url;
  std::optional<std::string_view> body = request.body;
  auto headers = request.headers;
  std::string firstHost;
  std::string previousScheme;

  Pool& shared = pool();
  std::lock_guard lock(shared.mutex);
  if (!shared.multi) {
    shared.multi = curl.multi_init();
    if (!shared.multi) return fail(url, "cannot start a transfer");
    curl.multi_setopt(shared.multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  }

  for (int hop = 1;; ++hop) {
    auto target = ParseURL(curl, url);
    if (!target) return fail(url, target.error());
    if (hop == 1) {
      firstHost = target->host;
    } else if (!SameHostOrSubdomain(firstHost, target->host) ||
               (previousScheme == "https" && target->scheme == "http")) {
      // Once dropped, the key stays out of every later request of the chain.
      eraseHeader(headers, "X-Api-Key");
    }
    if (target->scheme != "http" && target->scheme != "https") {
      return fail(url, "unsupported protocol scheme " + Quote(target->scheme));
    }
    if (target->host.empty()) return fail(url, "no host in request URL");
    if (context.Done()) return fail(url, context.Cause());
    if (deadline && Clock::now() >= *deadline) {
      return fail(url,
                  "context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
    }

    auto answer = perform(curl, context, deadline, method, *target, headers, body, request.maxBody);
    if (!answer) {
      if (answer.error().inBody) return std::unexpected(answer.error().cause);
      return fail(url, answer.error().cause);
    }
    // A redirect without a Location is an answer like any other.
    if (!isRedirect(answer->status) || answer->headers.Get("Location").empty()) {
      return std::move(*answer);
    }

    auto next = ResolveLocation(curl, url, answer->headers.Get("Location"));
    if (!next) return fail(url, "invalid redirect location: " + next.error());
    if (hop == kMaxRequests) return fail(*next, "stopped after 10 redirects");
    if (answer->status != 307 && answer->status != 308) {
      if (method != "HEAD") method = "GET";
      body.reset();
      eraseHeader(headers, "Content-Type");
    }
    previousScheme = target->scheme;
    url = std::move(*next);
  }
}

}  // namespace tarvaneapi::transport
