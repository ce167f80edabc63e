// The libcurl backend of the HTTPS layer: one request of a redirect chain on the process's
// one pool of connections.
#include "transport/backend.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "tarvaneapi/environment.hpp"
#include "transport/content_decoding.hpp"
#include "transport/curl_library.hpp"
#include "transport/proxy.hpp"
#include "transport/url_curl.hpp"

namespace tarvaneapi::transport {
namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr auto kConnectLimit = std::chrono::milliseconds(kConnectTimeoutMs);
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr long kIdleConnectionSeconds = 90;
constexpr long kMaxIdleConnections = 100;
constexpr long kReadBufferBytes = 256 << 10;

// The one pool of connections of the process: a multi handle that is never released, used by
// one request at a time (Send holds its lock for the whole chain).
struct Pool {
  CURLM* multi = nullptr;
};

Pool& SharedPool() {
  static Pool* shared = new Pool;
  return *shared;
}

// What the callbacks of one request see.
struct Transfer {
  const Context* context = nullptr;
  std::optional<Clock::time_point> deadline;
  std::size_t maxBody = 0;
  bool decode = false;
  Answer answer;
  long status = 0;
  bool headersDone = false;
  bool redirect = false;  // a redirect that will be followed: its body is dropped
  std::size_t dropped = 0;
  bool cut = false;  // the body reached maxBody and the rest was left unread
  std::size_t headerBytes = 0;
  bool headersTooLarge = false;
  std::optional<std::uint64_t> length;  // the Content-Length of this header block
  // Made once the final header block has arrived (not for a redirect that will be followed).
  std::optional<BodyDecoder> decoder;
  std::string readFailure;   // the body cannot be decoded
  std::string framingError;  // the answer's length cannot be trusted
  bool ended = false;        // the context or the time limit ended while a callback ran
  bool outOfMemory = false;  // a callback could not keep what arrived
  // The sockets made for the transfer, and when the TLS handshake began: when the first of them
  // was connected or, through a proxy's tunnel, when the proxy answered the CONNECT.
  std::vector<curl_socket_t> sockets;
  std::optional<Clock::time_point> connectedAt;
  bool handshakeDone = false;
  // An HTTPS request through a proxy: until the proxy has answered its CONNECT, setting up
  // the connection may take until `setupEnd`, and no handshake has begun.
  bool tunnel = false;
  bool tunnelUp = false;
  Clock::time_point setupEnd;
  // A request that is not safe to repeat goes out once: libcurl would send it again on a new
  // connection when a reused one died before any answer came.
  bool once = false;
  int sends = 0;
  bool notResent = false;  // such a second sending was stopped
};

// Whether the request waits for its proxy to open the tunnel: nothing is sent yet, and no
// handshake has begun.
bool TunnelPending(const Transfer& t) {
  return t.tunnel && !t.tunnelUp && !t.handshakeDone;
}

// Whether the context or the time limit has ended; the callbacks stop the transfer then, so
// that a flood of small pieces inside one transfer step cannot outlast either.
bool Ended(Transfer& t) {
  if (t.context->Done() || (t.deadline && Clock::now() >= *t.deadline)) t.ended = true;
  return t.ended;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

size_t Header(Transfer* t, char* data, size_t length) {
  if (Ended(*t)) return 0;
  t->headerBytes += length;
  if (t->headerBytes > kMaxHeaderBytes) {
    t->headersTooLarge = true;
    return 0;
  }
  // The fields after the body (a chunked answer's trailers) count against the budget and are
  // otherwise ignored: only what arrives before the body is a header.
  if (t->headersDone) return length;
  std::string_view line = Trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new header block: an interim answer's headers are forgotten.
    t->answer.headers = Headers();
    t->status = 0;
    t->length.reset();
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      t->status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
    }
    return length;
  }
  if (line.empty()) {
    if (t->status >= 200 || t->status < 100) {
      t->headersDone = true;
      t->redirect = IsRedirect(t->status) && !t->answer.headers.Get("Location").empty();
      if (!t->redirect) {
        t->decoder.emplace(t->answer.headers, t->decode, t->maxBody, t->length, t->answer.body);
      }
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = Trim(line.substr(colon + 1));
    t->answer.headers.Add(name, value);
    if (SameHeaderName(name, "Content-Length")) {
      auto parsed = ParseContentLength(value);
      if (!parsed) {
        t->framingError = "invalid Content-Length in the answer";
        return 0;
      }
      if (t->length && *t->length != *parsed) {
        t->framingError = "conflicting Content-Length headers in the answer";
        return 0;
      }
      t->length = parsed;
    }
  }
  return length;
}

// libcurl's callbacks must not throw: running out of memory is noted and rethrown once the
// transfer has stopped.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return Header(t, data, size * count);
  } catch (const std::bad_alloc&) {
    t->outOfMemory = true;
    return 0;
  }
}

size_t Body(Transfer* t, char* data, size_t length) {
  if (Ended(*t)) return 0;
  if (t->redirect) {
    t->dropped += length;
    return t->dropped > kMaxRedirectBody ? 0 : length;
  }
  if (!t->decoder) {
    // A body without a final header block before it.
    t->readFailure = "malformed HTTP response";
    return 0;
  }
  auto taken = t->decoder->Take(data, length);
  if (!taken) {
    t->readFailure = std::move(taken.error());
    return 0;
  }
  if (*taken == BodyDecoder::Taken::kFull) {
    t->cut = true;
    return 0;  // stops the transfer: the rest is not read
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return Body(t, data, size * count);
  } catch (const std::bad_alloc&) {
    t->outOfMemory = true;
    return 0;
  }
}

int OnSocket(void* user, curl_socket_t fd, curlsocktype) {
  auto* t = static_cast<Transfer*>(user);
  try {
    t->sockets.push_back(fd);
  } catch (const std::bad_alloc&) {
    t->outOfMemory = true;
    return CURL_SOCKOPT_ERROR;
  }
  return CURL_SOCKOPT_OK;
}

// Called before each sending of the request.
int OnSend(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (++t->sends > 1 && t->once) {
    t->notResent = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

struct EasyGuard {
  const CurlLibrary& curl;
  CURL* easy;
  curl_slist* headers = nullptr;
  bool added = false;
  ~EasyGuard() {
    if (added) curl.multi_remove_handle(SharedPool().multi, easy);
    if (easy) curl.easy_cleanup(easy);
    if (headers) curl.slist_free_all(headers);
  }
};

int WaitMillis(const Context& context, const std::optional<Clock::time_point>& deadline,
               const std::optional<Clock::time_point>& handshakeEnd, const Transfer& t) {
  auto limit = Clock::now() + std::chrono::seconds(1);
  if (TunnelPending(t) && t.setupEnd < limit) limit = t.setupEnd;
  if (deadline && *deadline < limit) limit = *deadline;
  if (handshakeEnd && *handshakeEnd < limit) limit = *handshakeEnd;
  if (auto own = context.Deadline(); own && *own < limit) limit = *own;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Adds the request's headers to the guard's list.
void AddRequestHeaders(const CurlLibrary& curl, EasyGuard& guard, const HeaderList& headers,
                       bool hasBody) {
  bool namesType = false;
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    guard.headers = curl.slist_append(guard.headers, line.c_str());
    namesType = namesType || SameHeaderName(name, "Content-Type");
  }
  guard.headers = curl.slist_append(guard.headers, "Expect:");
  if (hasBody && !namesType) guard.headers = curl.slist_append(guard.headers, "Content-Type:");
}

// The options of every transfer: the URL, protocols, proxy, trusted roots, and the callbacks
// that fill the transfer `t`.
void SetTransferOptions(const CurlLibrary& curl, CURL* easy, const Target& target,
                        const std::string& proxy, char* error, curl_slist* headers, Transfer& t) {
  curl.easy_setopt(easy, CURLOPT_URL, target.wire.c_str());
  // Only HTTP and HTTPS, named as libcurl from 7.85 on wants them, or as bits before that.
  if (curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_UNKNOWN_OPTION) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
  }
  curl.easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A transfer ended during its name lookup (time limit, interrupt) leaves the lookup to finish
  // on its own instead of waiting for it: a silent name server would hold the command for the
  // resolver's whole time. libcurl before 7.87 lacks the option and has nothing in its place:
  // there such an end waits for the lookup.
  curl.easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl.easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl.easy_setopt(easy, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  curl.easy_setopt(easy, CURLOPT_USERAGENT, kLibraryUserAgent);
  // The proxy is always named here; "" also keeps libcurl from reading the environment.
  curl.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl.easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (std::string file = EnvironmentVariable("SSL_CERT_FILE"); !file.empty()) {
    curl.easy_setopt(easy, CURLOPT_CAINFO, file.c_str());
  }
  if (std::string dir = EnvironmentVariable("SSL_CERT_DIR"); !dir.empty()) {
    curl.easy_setopt(easy, CURLOPT_CAPATH, dir.c_str());
  }
  // The body comes as it was sent: BodyDecoder decodes it.
  curl.easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl.easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  curl.easy_setopt(easy, CURLOPT_SOCKOPTDATA, &t);
  if (t.once) {
    // Older libcurl cannot tell of a second sending: there the request takes a connection
    // of its own, which is never sent again.
    if (curl.easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnSend) == CURLE_OK) {
      curl.easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    } else {
      curl.easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }
  }
}

void SetMethodAndBody(const CurlLibrary& curl, CURL* easy, const std::string& method,
                      const std::optional<std::string_view>& body) {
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
}

// The failure of a transfer that the time limit ended.
HopFailure TimedOut(const Transfer& t) {
  return t.headersDone ? HopFailure{true, kBodyTimeoutText}
                       : HopFailure{false, kHeadersTimeoutText};
}

// While the connection's TLS handshake is under way (a socket of the transfer is connected, or
// the proxy has opened the tunnel, yet nothing is sent and no TLS session is set up), when it
// must have ended; nothing before that, after the handshake, and on a connection that was
// reused.
std::optional<Clock::time_point> HandshakeEnd(const CurlLibrary& curl, CURL* easy, Transfer& t) {
  if (t.handshakeDone) return std::nullopt;
  curl_off_t secured = 0, sending = 0;
  if (curl.easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secured) != CURLE_OK ||
      curl.easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sending) != CURLE_OK || secured > 0 ||
      sending > 0) {
    t.handshakeDone = true;
    return std::nullopt;
  }
  if (t.tunnel) {
    // The handshake begins once the proxy has answered the CONNECT with success.
    long answer = 0;
    curl.easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &answer);
    if (answer < 200 || answer > 299) return std::nullopt;
    if (!t.tunnelUp) {
      t.tunnelUp = true;
      t.connectedAt = Clock::now();
    }
  } else if (!t.connectedAt) {
    for (curl_socket_t fd : t.sockets) {
      sockaddr_storage peer{};
      socklen_t size = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
        t.connectedAt = Clock::now();
        break;
      }
    }
  }
  if (!t.connectedAt) return std::nullopt;
  return *t.connectedAt + kHandshakeLimit;
}

// Drives the transfer in the shared pool until it is done or its callbacks ended it; libcurl's
// result. A cancelled context, a passed deadline or a TLS handshake past its limit ends it
// earlier.
std::expected<CURLcode, HopFailure> RunTransfer(const CurlLibrary& curl, CURLM* multi, CURL* easy,
                                                const Context& context,
                                                const std::optional<Clock::time_point>& deadline,
                                                Transfer& t) {
  CURLcode result = CURLE_OK;
  for (;;) {
    // Checked before libcurl's own limit on setting up the connection can end it in other
    // words: the time is up while the proxy has not opened the tunnel.
    if (TunnelPending(t) && Clock::now() >= t.setupEnd) {
      return std::unexpected(
          HopFailure{false, "proxyconnect: no answer from the proxy within 30s"});
    }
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
    if (finished || t.ended) return result;
    if (context.Done()) return std::unexpected(HopFailure{t.headersDone, context.Cause()});
    if (deadline && Clock::now() >= *deadline) return std::unexpected(TimedOut(t));
    auto handshakeEnd = HandshakeEnd(curl, easy, t);
    if (handshakeEnd && Clock::now() >= *handshakeEnd) {
      return std::unexpected(HopFailure{false, "TLS handshake timeout"});
    }
    curl_waitfd wake{context.WakeFd(), CURL_WAIT_POLLIN, 0};
    curl.multi_poll(multi, &wake, 1, WaitMillis(context, deadline, handshakeEnd, t), nullptr);
  }
}

// The answer of a finished transfer, or the failure that libcurl's result and the callbacks
// tell of.
std::expected<Answer, HopFailure> FinishTransfer(const CurlLibrary& curl, CURL* easy,
                                                 const Context& context, CURLcode result,
                                                 const char* error, Transfer& t) {
  if (t.outOfMemory) throw std::bad_alloc();
  if (t.ended) {
    if (context.Done()) return std::unexpected(HopFailure{t.headersDone, context.Cause()});
    return std::unexpected(TimedOut(t));
  }
  if (!t.framingError.empty()) return std::unexpected(HopFailure{false, t.framingError});
  if (!t.readFailure.empty()) return std::unexpected(HopFailure{true, t.readFailure});
  // What ended the first sending: the reused connection closed without an answer.
  if (t.notResent) return std::unexpected(HopFailure{false, "Empty reply from server"});
  bool stoppedOnPurpose = result == CURLE_WRITE_ERROR && (t.cut || t.redirect);
  if (result != CURLE_OK && !stoppedOnPurpose) {
    if (t.headersTooLarge) return std::unexpected(HopFailure{false, "answer headers too large"});
    if (t.headersDone && result == CURLE_PARTIAL_FILE) {
      return std::unexpected(HopFailure{true, "unexpected EOF"});
    }
    std::string cause = error[0] ? std::string(error) : curl.easy_strerror(result);
    return std::unexpected(HopFailure{t.headersDone, cause});
  }
  // The connection closed inside the headers: libcurl may take that for an answer without a
  // body, which it is not.
  if (!t.headersDone) return std::unexpected(HopFailure{false, "unexpected EOF"});
  // A compressed body must have come to its end; one cut at the cap is not looked at again.
  if (t.decoder && !t.cut) {
    if (auto end = t.decoder->Finish(); !end) return std::unexpected(HopFailure{true, end.error()});
  }
  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  t.answer.status = static_cast<int>(status);
  return std::move(t.answer);
}

// One request of a redirect chain.
std::expected<Answer, HopFailure> Perform(const CurlLibrary& curl, const Context& context,
                                          const Hop& hop) {
  EasyGuard guard{curl, curl.easy_init()};
  CURL* easy = guard.easy;
  if (!easy) return std::unexpected(HopFailure{false, "cannot start a transfer"});
  AddRequestHeaders(curl, guard, hop.headers, hop.body.has_value());

  const Target& target = hop.target;
  Transfer t;
  t.context = &context;
  t.deadline = hop.deadline;
  t.maxBody = hop.maxBody;
  t.decode = hop.decode;
  t.once = hop.method != "GET";
  char error[CURL_ERROR_SIZE] = "";
  std::string proxy = ChooseProxy(target.scheme, target.host, target.port, EnvironmentVariable);
  t.tunnel = !proxy.empty() && target.scheme == "https";
  t.setupEnd = Clock::now() + kConnectLimit;
  SetTransferOptions(curl, easy, target, proxy, error, guard.headers, t);
  SetMethodAndBody(curl, easy, hop.method, hop.body);

  CURLM* multi = SharedPool().multi;
  if (curl.multi_add_handle(multi, easy) != CURLM_OK) {
    return std::unexpected(HopFailure{false, "cannot start a transfer"});
  }
  guard.added = true;
  auto result = RunTransfer(curl, multi, easy, context, hop.deadline, t);
  if (!result) return std::unexpected(std::move(result.error()));
  return FinishTransfer(curl, easy, context, *result, error, t);
}

}  // namespace

std::expected<void, std::string> StartBackend() {
  auto loaded = LoadCurl();
  if (!loaded) return std::unexpected(loaded.error());
  static std::once_flag once;
  std::call_once(once, [&] {
    SharedPool().multi = (*loaded)->multi_init();
    if (SharedPool().multi) {
      (*loaded)->multi_setopt(SharedPool().multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    }
  });
  if (!SharedPool().multi) return std::unexpected("cannot start a transfer");
  return {};
}

std::expected<Target, std::string> ParseTarget(std::string_view url) {
  return ParseURL(**LoadCurl(), url);
}

std::expected<std::string, std::string> ResolveTarget(std::string_view base,
                                                      std::string_view location) {
  return ResolveLocation(**LoadCurl(), base, location);
}

std::expected<Answer, HopFailure> PerformHop(const Context& context, const Hop& hop) {
  return Perform(**LoadCurl(), context, hop);
}

}  // namespace tarvaneapi::transport
