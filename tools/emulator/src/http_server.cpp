// Threads and ownership:
//
// - The thread that calls Serve() owns the listening socket (opened by Listen(), closed by the
//   destructor) and runs the accept loop. It waits on the listening socket and on a waker
//   (system/system.hpp: a pipe, or a datagram socket on Windows), and accepts only while fewer than
//   maxConnections connections are served. When a client waits and every place is taken, it makes
//   room (MakeRoom): it shuts down the reading side of the connection idle the longest, or else,
//   when a connection's request line and headers have been coming for over headGrace, that one; the
//   connection's thread then ends as for a client that left. Meanwhile, and when no connection can
//   go, further clients wait in the kernel's listening queue.
// - Every accepted connection gets a detached thread of its own, which owns the socket from
//   then on: it reads requests, calls the handler, writes answers, and finally closes the
//   socket. The socket stays registered in open_ (under mutex_) while the thread lives, and the
//   thread's last step is to deregister it and notify changed_; after that it touches nothing
//   of the server. A thread lives as long as its connection: until the client closes, an
//   answer that ends the connection, an idle wait over idleTimeout, a read or write that
//   stalls over ioTimeout, a request line and headers that take over headTimeout or a request
//   that takes over requestTimeout to arrive (every socket wait has a timeout).
//   It records in open_ whether it waits for a request, reads a head, or is busy.
// - Stop() sets stopping_, wakes the accept loop, which ends, and
//   shuts down the reading side of every open connection, which ends its waits for a next
//   request at once; an answer being written is still finished, with "Connection: close".
//   Serve() returns when open_ is empty, so the server outlives every connection thread.
// - Failures stay inside their thread. A connection thread catches everything (std::bad_alloc
//   included): an exception from the handler is answered 500 with the API's error body; any
//   other failure, or one while answering, closes that connection only. The accept loop
//   catches a failure to start a thread (or to register it) by closing that one connection,
//   and waits a little after an accept() that fails (such as for lack of descriptors).
//   Nothing here ends the process; SIGPIPE never comes (MSG_NOSIGNAL on every send).
#include "http_server.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "tarvaneapi/text.hpp"

namespace tarvane::emulator {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using tarvaneapi::text::EqualFoldASCII;

// The peer left, a wait timed out, or the server stops: the connection closes without answer.
struct Gone {};
// The request cannot be served: answered with this status and the API's error body, then the
// connection closes.
struct Reject {
  int status;
};

constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {409, "Conflict"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Content"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
};

std::string_view Reason(int status) {
  for (auto [code, reason] : kReasons)
    if (code == status) return reason;
  if (status >= 200 && status < 300) return "OK";
  if (status >= 400 && status < 500) return "Client Error";
  return "Server Error";
}

// The error body of an answer the HTTP layer makes itself.
std::string LayerError(int status) {
  auto [code, detail] =
      status == 413   ? std::pair("payload_too_large", "the body is too large")
      : status == 414 ? std::pair("uri_too_long", "the request target is too long")
      : status == 431 ? std::pair("headers_too_large", "the request headers are too large")
      : status == 501 ? std::pair("not_implemented", "the transfer coding is not supported")
                      : std::pair("bad_request", "malformed request");
  return ErrorBody(status, code, detail);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value lists `token` (as Connection does).
bool ListsToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    auto comma = value.find(',');
    if (EqualFoldASCII(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

// Visible ASCII and any byte over 0x7f; no controls, no space.
bool IsTargetText(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

bool IsFieldValue(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::optional<std::size_t> ParseSize(std::string_view text, int base) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

// One accepted socket: buffered reads and whole writes, each wait bounded by a timeout.
class Connection {
 public:
  Connection(system::Socket socket, const HttpLimits& limits, std::function<void()> onFirstByte)
      : socket_(socket), limits_(limits), onFirstByte_(std::move(onFirstByte)) {}

  bool HasBufferedBytes() const { return pos_ < buffer_.size(); }

  // The next request's time runs from its first byte, which may be here already: its head
  // has headTimeout, the whole request requestTimeout.
  void BeginRequest() {
    start_.reset();
    headDone_ = false;
    if (HasBufferedBytes()) Started();
  }
  void EndHead() { headDone_ = true; }
  steady_clock::time_point Start() const { return start_.value_or(steady_clock::now()); }

  // A line without its line feed (and carriage return). Longer than `limit`: Reject(status).
  // While nothing of it has come, the wait is the idle one when `idle` is set.
  std::string Line(std::size_t limit, int status, bool idle = false) {
    for (;;) {
      auto end = buffer_.find('\n', pos_);
      if (end != std::string::npos) {
        std::string_view line(buffer_.data() + pos_, end - pos_);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > limit) throw Reject{status};
        std::string text(line);
        pos_ = end + 1;
        return text;
      }
      if (buffer_.size() - pos_ > limit + 1) throw Reject{status};
      Fill(idle && !HasBufferedBytes() ? limits_.idleTimeout : limits_.ioTimeout);
    }
  }

  // Appends exactly `size` bytes to `out`.
  void Take(std::size_t size, std::string& out) {
    for (;;) {
      std::size_t now = std::min(size, buffer_.size() - pos_);
      out.append(buffer_, pos_, now);
      pos_ += now;
      size -= now;
      if (size == 0) return;
      Fill(limits_.ioTimeout);
    }
  }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      long sent = system::SendSome(socket_, bytes.data(), bytes.size());
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent != system::kRetry) throw Gone{};
      if (!system::Wait(socket_, true, limits_.ioTimeout)) throw Gone{};
    }
  }

  // After an answer that ends a connection whose request may not have been read whole: stop
  // sending, and read for a moment what the client still sends, so that the close does not
  // reset the connection before the client has read the answer.
  void Linger() {
    system::ShutdownWrite(socket_);
    auto deadline = steady_clock::now() + milliseconds(1000);
    std::size_t drained = 0;
    char scrap[16384];
    while (drained < limits_.maxBody) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0 || !system::Wait(socket_, false, left)) return;
      long got = system::Receive(socket_, scrap, sizeof scrap);
      if (got == system::kRetry) continue;
      if (got <= 0) return;
      drained += static_cast<std::size_t>(got);
    }
  }

 private:
  void Started() {
    start_ = steady_clock::now();
    if (onFirstByte_) onFirstByte_();
  }

  void Fill(milliseconds timeout) {
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    for (;;) {
      if (start_) {
        auto deadline = *start_ + (headDone_ ? limits_.requestTimeout : limits_.headTimeout);
        auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) throw Gone{};
        timeout = std::min(timeout, left);
      }
      if (!system::Wait(socket_, false, timeout)) throw Gone{};
      char chunk[65536];
      long got = system::Receive(socket_, chunk, sizeof chunk);
      if (got == system::kRetry) continue;
      if (got <= 0) throw Gone{};
      buffer_.append(chunk, static_cast<std::size_t>(got));
      if (!start_) Started();
      return;
    }
  }

  system::Socket socket_;
  const HttpLimits& limits_;
  std::function<void()> onFirstByte_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::optional<steady_clock::time_point> start_;
  bool headDone_ = false;
};

struct Head {
  Request request;
  bool http10 = false;
  bool keepAlive = true;
  bool chunked = false;
  bool expectContinue = false;
  std::optional<std::size_t> contentLength;
};

// Reads into `head`, so that what was read of it is known after a Reject.
void ReadHead(Connection& c, const HttpLimits& limits, Head& head) {
  std::string line;
  // Empty lines before a request are passed over, as after a body with one line feed too many.
  for (int empties = 0; line.empty(); ++empties) {
    if (empties > 4) throw Reject{400};
    line = c.Line(limits.maxRequestLine, 414, true);
  }
  auto first = line.find(' ');
  auto last = line.rfind(' ');
  if (first == std::string::npos || first == last) throw Reject{400};
  head.request.method = line.substr(0, first);
  head.request.target = line.substr(first + 1, last - first - 1);
  std::string_view version = std::string_view(line).substr(last + 1);
  if (!IsToken(head.request.method) || !IsTargetText(head.request.target)) throw Reject{400};
  if (version == "HTTP/1.0")
    head.http10 = true;
  else if (version != "HTTP/1.1")
    throw Reject{400};
  head.keepAlive = !head.http10;

  std::size_t headerBytes = 0;
  for (;;) {
    std::string field = c.Line(limits.maxHeaderBytes, 431);
    if (field.empty()) break;
    headerBytes += field.size() + 2;
    if (headerBytes > limits.maxHeaderBytes ||
        head.request.headers.size() >= limits.maxHeaderFields)
      throw Reject{431};
    auto colon = field.find(':');
    if (colon == std::string::npos) throw Reject{400};
    std::string_view name = std::string_view(field).substr(0, colon);
    std::string_view value = Trim(std::string_view(field).substr(colon + 1));
    if (!IsToken(name) || !IsFieldValue(value)) throw Reject{400};
    if (EqualFoldASCII(name, "Content-Length")) {
      auto length = ParseSize(value, 10);
      if (!length || (head.contentLength && *head.contentLength != *length)) throw Reject{400};
      head.contentLength = length;
    } else if (EqualFoldASCII(name, "Transfer-Encoding")) {
      if (!EqualFoldASCII(value, "chunked")) throw Reject{501};
      head.chunked = true;
    } else if (EqualFoldASCII(name, "Connection")) {
      if (ListsToken(value, "close")) head.keepAlive = false;
      if (head.http10 && ListsToken(value, "keep-alive")) head.keepAlive = true;
    } else if (EqualFoldASCII(name, "Expect")) {
      head.expectContinue = !head.http10 && EqualFoldASCII(value, "100-continue");
    }
    head.request.headers.emplace_back(name, value);
  }
  // Both framings at once is how requests are smuggled past proxies: refused.
  if (head.chunked && head.contentLength) throw Reject{400};
}

void ReadChunkedBody(Connection& c, const HttpLimits& limits, std::string& body) {
  for (;;) {
    std::string line = c.Line(1024, 400);
    std::string_view size = Trim(std::string_view(line).substr(0, line.find(';')));
    auto length = ParseSize(size, 16);
    if (!length) throw Reject{400};
    if (*length > limits.maxBody - body.size()) throw Reject{413};
    if (*length == 0) break;
    c.Take(*length, body);
    if (!c.Line(0, 400).empty()) throw Reject{400};
  }
  // Trailer fields are read and dropped.
  for (std::size_t bytes = 0;;) {
    std::string field = c.Line(limits.maxHeaderBytes, 431);
    if (field.empty()) return;
    bytes += field.size() + 2;
    if (bytes > limits.maxHeaderBytes) throw Reject{431};
  }
}

std::string AnswerHead(int status, const HeaderList& headers, std::size_t length, bool keepAlive,
                       bool http10) {
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(Reason(status)) + "\r\n";
  std::string contentType = "application/json";
  for (const auto& [name, value] : headers) {
    // The framing is this layer's; a field that could split the answer is left out.
    if (EqualFoldASCII(name, "Content-Length") || EqualFoldASCII(name, "Transfer-Encoding") ||
        EqualFoldASCII(name, "Connection") || !IsToken(name) || !IsFieldValue(value))
      continue;
    if (EqualFoldASCII(name, "Content-Type"))
      contentType = value;
    else
      head += name + ": " + value + "\r\n";
  }
  head += "Content-Type: " + contentType + "\r\n";
  if (status >= 200 && status != 204) head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!keepAlive)
    head += "Connection: close\r\n";
  else if (http10)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

std::string LogLine(const LogEntry& entry) {
  auto sinceEpoch =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::tm parts = system::UtcTime(static_cast<std::time_t>(sinceEpoch.count() / 1000));
  char stamp[64];
  std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(stamp + length, sizeof stamp - length, ".%03dZ",
                static_cast<int>(sinceEpoch.count() % 1000));
  auto visible = [](std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
      if (c > 0x20 && c < 0x7f) {
        out.push_back(static_cast<char>(c));
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        out += escaped;
      }
    }
    return out.empty() ? std::string("-") : out;
  };
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1fms",
                std::chrono::duration<double, std::milli>(entry.elapsed).count());
  std::string line = stamp;
  line.append(" ").append(visible(entry.method)).append(" ").append(visible(entry.target));
  line.append(" ").append(std::to_string(entry.status)).append(" ").append(elapsed).append("\n");
  return line;
}

HttpServer::HttpServer(Handler handler, HttpLimits limits, RequestLog log)
    : handler_(std::move(handler)), limits_(limits), log_(std::move(log)) {}

HttpServer::~HttpServer() {
  Stop();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return open_.empty(); });
  lock.unlock();
  if (listener_ != system::kNoSocket) system::Close(listener_);
}

std::expected<int, std::string> HttpServer::Listen(const std::string& host, int port) {
  if (!waker_.Error().empty()) return std::unexpected(waker_.Error());
  auto listener = system::Listen(host, port);
  if (!listener) return std::unexpected(listener.error());
  listener_ = *listener;
  return system::LocalPort(listener_);
}

void HttpServer::Stop() {
  stopping_ = true;
  waker_.Wake();
  std::lock_guard lock(mutex_);
  for (const auto& [socket, slot] : open_) system::ShutdownRead(socket);
  changed_.notify_all();
}

void HttpServer::SetPhase(system::Socket socket, Phase phase) {
  std::lock_guard lock(mutex_);
  auto at = open_.find(socket);
  if (at == open_.end()) return;
  at->second.phase = phase;
  at->second.since = steady_clock::now();
}

void HttpServer::MakeRoom() {
  auto now = steady_clock::now();
  const std::pair<const system::Socket, Slot>* idle = nullptr;
  const std::pair<const system::Socket, Slot>* slow = nullptr;
  for (const auto& entry : open_) {
    const Slot& slot = entry.second;
    if (slot.evicted) return;  // one is going already
    if (slot.phase == Phase::Idle && (!idle || slot.since < idle->second.since)) idle = &entry;
    if (slot.phase == Phase::Head && now - slot.since >= limits_.headGrace &&
        (!slow || slot.since < slow->second.since))
      slow = &entry;
  }
  const auto* chosen = idle ? idle : slow;
  if (!chosen) return;
  open_.at(chosen->first).evicted = true;
  // An idle connection's thread sees the end of the stream; a slow head is not answered.
  if (idle)
    system::ShutdownRead(chosen->first);
  else
    system::ShutdownBoth(chosen->first);
}

void HttpServer::Serve() {
  while (!stopping_ && listener_ != system::kNoSocket) {
    bool client = waker_.AwaitClient(listener_);
    if (stopping_) break;
    if (!client) {
      std::this_thread::sleep_for(milliseconds(50));
      continue;
    }
    {
      // A client waits: make room for it when every place is taken.
      std::unique_lock lock(mutex_);
      while (!stopping_ && open_.size() >= limits_.maxConnections) {
        MakeRoom();
        changed_.wait_for(lock, milliseconds(100));
      }
    }
    if (stopping_) break;
    bool retryAtOnce = false;
    system::Socket socket = system::Accept(listener_, retryAtOnce);
    if (socket == system::kNoSocket) {
      // Out of descriptors or memory, or a client gone before its accept: try again shortly.
      if (!retryAtOnce) std::this_thread::sleep_for(milliseconds(50));
      continue;
    }
    try {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        system::Close(socket);
        break;
      }
      open_.emplace(socket, Slot{.phase = Phase::Idle, .since = steady_clock::now()});
      try {
        std::thread(&HttpServer::ServeConnection, this, socket).detach();
      } catch (...) {
        open_.erase(socket);
        throw;
      }
    } catch (...) {
      // No memory or no thread for this connection: the client sees it closed.
      system::Close(socket);
    }
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return open_.empty(); });
}

void HttpServer::Release(system::Socket socket) {
  std::lock_guard lock(mutex_);
  open_.erase(socket);
  system::Close(socket);
  changed_.notify_all();
}

void HttpServer::ServeConnection(system::Socket socket) {
  Head head;
  std::optional<Connection> connection;
  auto logged = [&](int status) {
    if (!log_) return;
    try {
      log_(LogEntry{.method = head.request.method.empty() ? "-" : head.request.method,
                    .target = head.request.target,
                    .status = status,
                    .elapsed = steady_clock::now() - connection->Start()});
    } catch (...) {
    }
  };
  try {
    connection.emplace(socket, limits_, [this, socket] { SetPhase(socket, Phase::Head); });
    try {
      for (bool keepAlive = true; keepAlive && !stopping_;) {
        head = Head();
        SetPhase(socket, Phase::Idle);
        connection->BeginRequest();
        ReadHead(*connection, limits_, head);
        connection->EndHead();
        SetPhase(socket, Phase::Busy);
        if (head.contentLength && *head.contentLength > limits_.maxBody) throw Reject{413};
        if (head.expectContinue && (head.chunked || head.contentLength.value_or(0) > 0))
          connection->Send("HTTP/1.1 100 Continue\r\n\r\n");
        if (head.chunked)
          ReadChunkedBody(*connection, limits_, head.request.body);
        else if (head.contentLength)
          connection->Take(*head.contentLength, head.request.body);

        Response response;
        try {
          response = handler_(head.request);
        } catch (...) {
          response =
              Response{.status = 500,
                       .headers = {},
                       .body = ErrorBody(500, "internal", "the emulator failed on this request"),
                       .delay = {},
                       .drop = false};
        }
        // An answer made late waits in slices, so that a stop is not held up.
        for (auto until = steady_clock::now() + response.delay;
             !stopping_ && steady_clock::now() < until;)
          std::this_thread::sleep_for(
              std::min<steady_clock::duration>(milliseconds(50), until - steady_clock::now()));
        keepAlive = head.keepAlive && !stopping_ && !response.drop;
        bool bodyless = response.status == 204 || response.status == 304 || response.status < 200;
        bool sendBody = !bodyless && head.request.method != "HEAD";
        std::string answer =
            AnswerHead(response.status, response.headers, bodyless ? 0 : response.body.size(),
                       keepAlive, head.http10);
        if (response.drop) {
          // The head and half of the body (half of the head when there is no body), then the
          // connection ends, as when a server goes down in the middle of an answer.
          if (sendBody && !response.body.empty())
            answer.append(response.body, 0, response.body.size() / 2);
          else
            answer.resize(answer.size() / 2);
          logged(response.status);
          connection->Send(answer);
          throw Gone{};
        }
        if (sendBody) answer += response.body;
        // Logged before it is sent, so that the log keeps the order in which clients see answers.
        logged(response.status);
        connection->Send(answer);
      }
    } catch (const Reject& reject) {
      std::string body = LayerError(reject.status);
      logged(reject.status);
      connection->Send(AnswerHead(reject.status, {}, body.size(), false, false) + body);
      connection->Linger();
    }
  } catch (...) {
    // Gone, a failed write, or no memory: this connection ends, the server goes on.
  }
  Release(socket);
}

}  // namespace tarvane::emulator
