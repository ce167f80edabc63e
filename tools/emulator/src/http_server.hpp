// The emulator's HTTP/1.1 server: the system's sockets (system/system.hpp) and the standard
// library, nothing else.
// Each request is read whole (Content-Length or chunked body) and handed to a Handler; its
// Response is written back with Content-Type (application/json unless the handler names one)
// and Content-Length. See http_server.cpp for the threads and how they end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "emulator.hpp"
#include "system/system.hpp"

namespace tarvane::emulator {

struct HttpLimits {
  // Larger bodies are answered 413 without reaching the handler, and the connection is closed.
  std::size_t maxBody = 16 * 1024 * 1024;
  // A longer request line is answered 414.
  std::size_t maxRequestLine = 8 * 1024;
  // More header bytes (or header fields) are answered 431.
  std::size_t maxHeaderBytes = 64 * 1024;
  std::size_t maxHeaderFields = 100;
  // Connections served at once. A client beyond them is let in by closing the connection
  // idle the longest, else the one whose request line and headers have been coming the
  // longest (over headGrace); else it waits in the listening queue.
  std::size_t maxConnections = 64;
  std::chrono::milliseconds headGrace{1000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{5000};
  // How long the request line and the headers may take from their first byte.
  std::chrono::milliseconds headTimeout{10000};
  // How long a started request, or an answer being written, may stall.
  std::chrono::milliseconds ioTimeout{10000};
  // How long a request may take from its first byte to its last, however steadily it comes.
  std::chrono::milliseconds requestTimeout{60000};
};

// One served request, for the request log.
struct LogEntry {
  std::string_view method;  // "-" when the request line could not be read
  std::string_view target;
  int status = 0;
  std::chrono::steady_clock::duration elapsed{};  // from the first byte to the answer
};
using RequestLog = std::function<void(const LogEntry&)>;

// The log's line: the time (RFC 3339, UTC, milliseconds), method, target (bytes outside
// printable ASCII as %XX), status and duration in milliseconds.
std::string LogLine(const LogEntry& entry);

class HttpServer {
 public:
  HttpServer(Handler handler, HttpLimits limits, RequestLog log = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Binds a loopback address (IPv4 or IPv6 literal) and listens; port 0 takes any free port.
  // Gives the port listened on, or why it cannot listen.
  std::expected<int, std::string> Listen(const std::string& host, int port);

  // Accepts and serves connections until Stop(); returns once every connection has ended.
  void Serve();

  // Ends Serve(): no new connection is accepted, idle connections are closed and busy ones
  // close after their current answer. Callable from any thread, also before Serve().
  void Stop();

 private:
  // Where a connection is: waiting for a request, reading one's line and headers, or busy
  // with the rest.
  enum class Phase { Idle, Head, Busy };
  struct Slot {
    Phase phase = Phase::Idle;
    std::chrono::steady_clock::time_point since;
    bool evicted = false;
  };

  void ServeConnection(system::Socket socket);
  void Release(system::Socket socket);
  void SetPhase(system::Socket socket, Phase phase);
  // With every place taken: closes an idle connection, or a slow one still in its head.
  void MakeRoom();

  Handler handler_;
  HttpLimits limits_;
  RequestLog log_;
  system::Socket listener_ = system::kNoSocket;
  system::Waker waker_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<system::Socket, Slot> open_;  // the connections being served, guarded by mutex_
};

}  // namespace tarvane::emulator
