// The WinHTTP backend of the HTTPS layer: one request of a redirect chain on the process's one
// Session (its pool of connections). WinHTTP runs asynchronously; the caller's thread waits
// for each step together with the context's wake event and the time limit, and closes the
// request handle to stop at once. It does not wait for the handle to be gone: WinHTTP may
// report that late or never, and the user's time limit and Ctrl-C must end the run at once.
// The body is read as WinHTTP says bytes are there, and each step of reading it is started on
// a helper thread: some WinHTTPs complete a step in the thread that starts it, and may wait on
// the network there (for the next chunk after a whole one), while the caller's thread must stay
// free to notice the context and the time limit. The body's end is held to the answer's
// framing here: a WinHTTP may take a connection closed early for the end of the body. A TLS
// handshake has a limit of its own, as on every system: from the connection to the sending of
// the request.
#include <windows.h>
// <winhttp.h> needs <windows.h> first.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tarvaneapi/environment.hpp"
#include "tarvaneapi/text.hpp"
#include "tarvaneapi/utf16.hpp"
#include "transport/backend.hpp"
#include "transport/content_decoding.hpp"
#include "transport/proxy.hpp"

namespace tarvaneapi::transport {
namespace {

constexpr int kConnectTimeoutMs = 30000;
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr const char* kHandshakeTimeoutText = "TLS handshake timeout";
constexpr DWORD kReadBufferBytes = 256 << 10;

// The cause of a failed WinHTTP step, in the words of the failure texts.
std::string CauseOf(DWORD error, bool inBody) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connection refused";
    case ERROR_WINHTTP_TIMEOUT:
      return "i/o timeout";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return inBody ? "unexpected EOF" : "connection reset by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "malformed HTTP response";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return "answer headers too large";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return "tls: failed to verify certificate";
    default:
      return "WinHTTP error " + std::to_string(error);
  }
}

// One request's state: what the status callback reports about the step in flight, and the
// memory that WinHTTP may still use after the caller has gone. It is held by the caller, by the
// request handle once the handle carries it (until the handle reports that it is gone, which
// may be never: the process's end releases it then), and by each step started on a helper
// thread; the last to let go frees it.
struct Call {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // the step has completed
  DWORD error = 0;                                             // the step's failure, or 0
  DWORD bytes = 0;  // bytes of a completed read, or that can be read without waiting
  // A receive on the connection gave nothing: the server closed it.
  std::atomic<bool> peerClosed = false;
  // When a new connection for the request was begun and when it was made (the clock's counts;
  // 0: not yet), and whether the request is being sent, which ends its TLS handshake.
  std::atomic<Clock::rep> connectingAt = 0;
  std::atomic<Clock::rep> connectedAt = 0;
  std::atomic<bool> sending = false;
  Clock::duration handshakeLimit{};  // zero: no TLS handshake
  std::string body;                  // the request body, read by WinHTTP while it sends
  std::vector<char> buffer;          // where a read in flight writes
  std::atomic<int> holders = 1;
  // The request handle is closed once the caller is done with it and no helper thread is in a
  // call on it, so that a late step never meets a closed handle or one that WinHTTP has given
  // to a later request.
  std::mutex mutex;
  HINTERNET request = nullptr;
  int stepsInCall = 0;
  bool closing = false;
  ~Call() { CloseHandle(done); }
};

void Release(Call* call) {
  if (call->holders.fetch_sub(1) == 1) delete call;
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* call = reinterpret_cast<Call*>(context);
  if (!call) return;  // the session's and connections' own handles
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      call->error = 0;
      SetEvent(call->done);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      call->error = 0;
      call->bytes = length;
      SetEvent(call->done);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      call->error = 0;
      call->bytes = *static_cast<DWORD*>(info);
      SetEvent(call->done);
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER: {
      Clock::rep none = 0;
      call->connectingAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
      break;
    }
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER: {
      Clock::rep none = 0;
      call->connectedAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      call->sending = true;
      break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      if (info && length >= sizeof(DWORD) && *static_cast<DWORD*>(info) == 0)
        call->peerClosed = true;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      DWORD error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      call->error = error ? error : ERROR_WINHTTP_INTERNAL_ERROR;
      SetEvent(call->done);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // The last report about the handle: it no longer uses the Call.
      Release(call);
      break;
    default:
      break;
  }
}

// The sessions of the process, one per proxy ("" for direct connections): each keeps its
// connections and reuses them between requests. The proxy is fixed per session, since not
// every WinHTTP honours a proxy set on a single request.
HINTERNET Session(const std::wstring& proxy) {
  static std::mutex mutex;
  static auto* sessions = new std::map<std::wstring, HINTERNET>;
  std::lock_guard lock(mutex);
  if (auto found = sessions->find(proxy); found != sessions->end()) return found->second;
  std::wstring agent = Utf8ToUtf16(kLibraryUserAgent);
  HINTERNET h =
      proxy.empty()
          ? WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
          : WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!h) return h;
  // The whole-request limit is the caller's; only connecting has a limit of its own.
  WinHttpSetTimeouts(h, 0, kConnectTimeoutMs, 0, 0);
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
  // Older systems lack HTTP/2: they speak HTTP/1.1.
  WinHttpSetOption(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  WinHttpSetStatusCallback(h, OnStatus,
                           WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                               WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE |
                               WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                               WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                           0);
  sessions->emplace(proxy, h);
  return h;
}

// The proxy in WinHTTP's form, "host:port", from a proxy URL.
std::wstring ProxyServer(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, std::min(url.size(), url.find('/')));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return Utf8ToUtf16(url);
}

// A connection and the caller's hold on the Call with its request handle.
struct RequestGuard {
  HINTERNET connect = nullptr;
  Call* call = new Call;
  ~RequestGuard() {
    bool closeNow = false;
    {
      std::lock_guard lock(call->mutex);
      call->closing = true;
      closeNow = call->request && call->stepsInCall == 0;
    }
    if (closeNow) WinHttpCloseHandle(call->request);
    Release(call);
    if (connect) WinHttpCloseHandle(connect);
  }
};

// A step of reading the body, started on a helper thread.
struct Step {
  Call* call;
  bool read;  // WinHttpReadData of `want` bytes, else WinHttpQueryDataAvailable
  DWORD want;
};

DWORD WINAPI RunStep(void* parameter) {
  std::unique_ptr<Step> step(static_cast<Step*>(parameter));
  Call* call = step->call;
  HINTERNET request = nullptr;
  {
    std::lock_guard lock(call->mutex);
    if (!call->closing) {
      request = call->request;
      ++call->stepsInCall;
    }
  }
  if (request) {
    BOOL started = step->read ? WinHttpReadData(request, call->buffer.data(), step->want, nullptr)
                              : WinHttpQueryDataAvailable(request, nullptr);
    DWORD error = started ? 0 : GetLastError();
    bool closeNow = false;
    {
      std::lock_guard lock(call->mutex);
      closeNow = --call->stepsInCall == 0 && call->closing;
      if (!started) {
        call->error = error ? error : ERROR_WINHTTP_INTERNAL_ERROR;
        SetEvent(call->done);
      }
    }
    if (closeNow) WinHttpCloseHandle(request);
  }
  Release(call);
  return 0;
}

// Starts a step of reading the body; it reports its end through the Call like any step.
bool StartStep(Call& call, bool read, DWORD want) {
  call.holders.fetch_add(1);
  auto* step = new Step{&call, read, want};
  if (QueueUserWorkItem(RunStep, step, WT_EXECUTELONGFUNCTION)) return true;
  delete step;
  call.holders.fetch_sub(1);
  return false;
}

// While the request's new connection has not finished its TLS handshake, when that must have
// ended.
std::optional<Clock::time_point> HandshakeEnd(const Call& call) {
  Clock::rep connected = call.connectedAt.load();
  if (call.handshakeLimit == Clock::duration::zero() || connected == 0 || call.sending) {
    return std::nullopt;
  }
  return Clock::time_point(Clock::duration(connected)) + call.handshakeLimit;
}

// Whether a failure of the request's TLS handshake came at its limit: the WinHTTPs that wait
// for the handshake with the limit of the answer fail it then, with a failure of their own.
bool HandshakeTimedOut(const Call& call) {
  Clock::rep connecting = call.connectingAt.load();
  return call.handshakeLimit != Clock::duration::zero() && connecting != 0 && !call.sending &&
         Clock::now() - Clock::time_point(Clock::duration(connecting)) >= call.handshakeLimit;
}

DWORD WaitMillis(const Context& context, const std::optional<Clock::time_point>& deadline,
                 const std::optional<Clock::time_point>& handshakeEnd) {
  auto limit = Clock::now() + std::chrono::seconds(1);
  if (deadline && *deadline < limit) limit = *deadline;
  if (handshakeEnd && *handshakeEnd < limit) limit = *handshakeEnd;
  if (auto own = context.Deadline(); own && *own < limit) limit = *own;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 1000));
}

void ParseHeaders(std::string_view raw, Headers& headers) {
  bool first = true;
  while (!raw.empty()) {
    auto end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 2);
    if (first) {  // the status line
      first = false;
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.Add(line.substr(0, colon), value);
  }
}

}  // namespace

std::expected<void, std::string> StartBackend() {
  if (!Session(L"")) return std::unexpected("cannot start a transfer");
  return {};
}

std::expected<Target, std::string> ParseTarget(std::string_view url) {
  return ParseURLWithoutCurl(url);
}

std::expected<std::string, std::string> ResolveTarget(std::string_view base,
                                                      std::string_view location) {
  return ResolveLocationWithoutCurl(base, location);
}

namespace {

// The failure of the WinHTTP call that just failed.
std::unexpected<HopFailure> Failed(bool inBody) {
  return std::unexpected(HopFailure{inBody, CauseOf(GetLastError(), inBody)});
}

// Connects (through the proxy that the environment names, if any) and opens the request,
// which then carries the guard's Call and follows no redirect of its own: the request loop
// decides where the key may go.
std::expected<void, HopFailure> OpenRequest(const Hop& hop, RequestGuard& guard) {
  const Target& target = hop.target;
  bool secure = target.scheme == "https";
  int port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!target.port.empty()) port = std::atoi(target.port.c_str());
  std::wstring proxy;
  if (std::string url = ChooseProxy(target.scheme, target.host, target.port, EnvironmentVariable);
      !url.empty()) {
    proxy = ProxyServer(url);
  }
  HINTERNET through = Session(proxy);
  if (!through) return std::unexpected(HopFailure{false, "cannot start a transfer"});
  // Through a proxy the connection is made to the proxy, and its tunnel is set up before the
  // handshake: that has the time of setting up a connection, 30 s, besides.
  if (secure) {
    guard.call->handshakeLimit =
        kHandshakeLimit + (proxy.empty() ? std::chrono::milliseconds(0)
                                         : std::chrono::milliseconds(kConnectTimeoutMs));
  }
  guard.connect = WinHttpConnect(through, Utf8ToUtf16(target.host).c_str(),
                                 static_cast<INTERNET_PORT>(port), 0);
  if (!guard.connect) return Failed(false);
  HINTERNET request = WinHttpOpenRequest(
      guard.connect, Utf8ToUtf16(hop.method).c_str(), Utf8ToUtf16(target.path).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
          WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
  if (!request) return Failed(false);
  guard.call->request = request;

  DWORD_PTR callValue = reinterpret_cast<DWORD_PTR>(guard.call);
  guard.call->holders.fetch_add(1);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &callValue, sizeof callValue)) {
    guard.call->holders.fetch_sub(1);
    return Failed(false);
  }
  if (secure) {
    // Some WinHTTPs report the connection only after its handshake, and wait for the handshake
    // with the limit of waiting for the answer: that limit is the handshake's until the request
    // has gone out.
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(guard.call->handshakeLimit);
    DWORD ms = static_cast<DWORD>(limit.count());
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
  }
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  return {};
}

// Adds the request's headers. WinHTTP decodes nothing: the body comes as it was sent, and
// BodyDecoder decodes it.
void AddRequestHeaders(HINTERNET request, const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    std::wstring line = Utf8ToUtf16(name + ": " + value);
    DWORD flags = WINHTTP_ADDREQ_FLAG_ADD | (value.empty() ? 0 : WINHTTP_ADDREQ_FLAG_REPLACE);
    WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(-1L), flags);
  }
}

// Waits for the step in flight; a failure when it failed, the context ended or time is up.
std::optional<HopFailure> AwaitStep(const Call& call, const Context& context,
                                    const std::optional<Clock::time_point>& deadline,
                                    bool headersDone) {
  for (;;) {
    auto handshakeEnd = headersDone ? std::nullopt : HandshakeEnd(call);
    HANDLE handles[2] = {call.done, static_cast<HANDLE>(context.WakeEvent())};
    DWORD woke =
        WaitForMultipleObjects(2, handles, FALSE, WaitMillis(context, deadline, handshakeEnd));
    // Also after a step that completed: a body that trickles in must not outlast either.
    if (context.Done()) return HopFailure{headersDone, context.Cause()};
    if (deadline && Clock::now() >= *deadline) {
      return HopFailure{headersDone, headersDone ? kBodyTimeoutText : kHeadersTimeoutText};
    }
    if (woke != WAIT_OBJECT_0 && (handshakeEnd = HandshakeEnd(call)) &&
        Clock::now() >= *handshakeEnd) {
      return HopFailure{false, kHandshakeTimeoutText};
    }
    if (woke == WAIT_OBJECT_0) {
      if (call.error) {
        if (!headersDone && HandshakeTimedOut(call))
          return HopFailure{false, kHandshakeTimeoutText};
        return HopFailure{headersDone, CauseOf(call.error, headersDone)};
      }
      return std::nullopt;
    }
  }
}

// The status and the headers of an answer that has arrived.
std::expected<void, HopFailure> ReadStatusAndHeaders(HINTERNET request, Answer& answer) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return Failed(false);
  }
  answer.status = static_cast<int>(status);
  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (size > kMaxHeaderBytes * sizeof(wchar_t)) {
    return std::unexpected(HopFailure{false, "answer headers too large"});
  }
  if (size > 0) {
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      ParseHeaders(Utf16ToUtf8(raw), answer.headers);
    }
  }
  return {};
}

// How an answer's body is framed, as its headers say.
struct Framing {
  std::optional<std::uint64_t> length;  // the Content-Length of a body that is not chunked
  bool chunked = false;
};

std::expected<Framing, std::string> FramingOf(const Hop& hop, const Answer& answer) {
  Framing framing;
  std::optional<std::uint64_t> length;
  for (const std::string& value : answer.headers.Values("Content-Length")) {
    auto parsed = ParseContentLength(value);
    if (!parsed) return std::unexpected("invalid Content-Length in the answer");
    if (length && *length != *parsed) {
      return std::unexpected("conflicting Content-Length headers in the answer");
    }
    length = parsed;
  }
  // These answers have no body, whatever their headers say of one.
  if (hop.method == "HEAD" || answer.status < 200 || answer.status == 204 || answer.status == 304) {
    return framing;
  }
  if (answer.headers.Has("Transfer-Encoding")) {
    // The last coding frames the body; without chunks, the body ends with the connection.
    std::vector<std::string> codings = answer.headers.Values("Transfer-Encoding");
    std::string_view last = codings.back();
    if (auto comma = last.rfind(','); comma != std::string_view::npos)
      last.remove_prefix(comma + 1);
    framing.chunked = SameHeaderName(text::TrimSpace(last), "chunked");
    return framing;
  }
  framing.length = length;
  return framing;
}

// Whether a body that WinHTTP says has ended is shorter than its framing: fewer bytes than its
// length, or a chunked one (whose chunks WinHTTP hides) whose connection the server closed
// before its end.
bool EndedShort(const Framing& framing, std::uint64_t received, bool peerClosed) {
  if (framing.length) return received < *framing.length;
  return framing.chunked && peerClosed;
}

// Reads the body up to the hop's cap; of a redirect that will be followed only a little is
// read, and nothing kept. A body that ends before its framing says is a failure.
std::expected<void, HopFailure> ReadBody(Call& call, const Context& context, const Hop& hop,
                                         const Framing& framing, Answer& answer) {
  bool redirect = IsRedirect(answer.status) && !answer.headers.Get("Location").empty();
  std::optional<BodyDecoder> decoder;
  if (!redirect)
    decoder.emplace(answer.headers, hop.decode, hop.maxBody, framing.length, answer.body);
  std::vector<char>& buffer = call.buffer;
  buffer.resize(kReadBufferBytes);
  std::size_t dropped = 0;
  std::uint64_t received = 0;
  call.peerClosed = false;
  for (;;) {
    // How much can be read without waiting; WinHTTP waits for more on its own threads.
    if (!StartStep(call, false, 0)) return Failed(true);
    if (auto failure = AwaitStep(call, context, hop.deadline, true)) {
      return std::unexpected(*failure);
    }
    DWORD available = std::min<DWORD>(call.bytes, kReadBufferBytes);
    std::size_t got = 0;
    if (available > 0) {
      if (!StartStep(call, true, available)) return Failed(true);
      if (auto failure = AwaitStep(call, context, hop.deadline, true)) {
        return std::unexpected(*failure);
      }
      got = call.bytes;
    }
    if (got == 0) {
      if (EndedShort(framing, received, call.peerClosed)) {
        return std::unexpected(HopFailure{true, "unexpected EOF"});
      }
      if (decoder) {
        if (auto end = decoder->Finish(); !end)
          return std::unexpected(HopFailure{true, end.error()});
      }
      break;
    }
    received += got;
    if (redirect) {
      // Past this much the connection is dropped rather than drained.
      dropped += got;
      if (dropped > kMaxRedirectBody) break;
      continue;
    }
    auto taken = decoder->Take(buffer.data(), got);
    if (!taken) return std::unexpected(HopFailure{true, std::move(taken.error())});
    if (*taken == BodyDecoder::Taken::kFull) break;  // the cap: the rest is not read
  }
  return {};
}

}  // namespace

std::expected<Answer, HopFailure> PerformHop(const Context& context, const Hop& hop) {
  RequestGuard guard;
  if (auto opened = OpenRequest(hop, guard); !opened) return std::unexpected(opened.error());
  Call& call = *guard.call;
  HINTERNET request = call.request;
  AddRequestHeaders(request, hop.headers);

  if (hop.body) call.body = *hop.body;
  DWORD bodySize = static_cast<DWORD>(call.body.size());
  DWORD_PTR callValue = reinterpret_cast<DWORD_PTR>(&call);
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          bodySize ? call.body.data() : nullptr, bodySize, bodySize, callValue)) {
    return Failed(false);
  }
  if (auto failure = AwaitStep(call, context, hop.deadline, false)) {
    return std::unexpected(*failure);
  }
  // The answer may take as long as the caller's limit allows.
  DWORD unlimited = 0;
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &unlimited, sizeof unlimited);
  if (!WinHttpReceiveResponse(request, nullptr)) return Failed(false);
  if (auto failure = AwaitStep(call, context, hop.deadline, false)) {
    return std::unexpected(*failure);
  }

  Answer answer;
  if (auto read = ReadStatusAndHeaders(request, answer); !read) {
    return std::unexpected(read.error());
  }
  auto framing = FramingOf(hop, answer);
  if (!framing) return std::unexpected(HopFailure{false, framing.error()});
  if (auto read = ReadBody(call, context, hop, *framing, answer); !read) {
    return std::unexpected(read.error());
  }
  return answer;
}

}  // namespace tarvaneapi::transport
