/*
 * Listens on a free loopback port and, for each client, reads a CONNECT head, waits out the chosen
 * delay and then copies bytes to and from the target port. One thread accepts and one more serves
 * each connection. They poll the read end of the stop pipe beside their sockets; the destructor
 * writes one byte that nobody reads, so the pipe stays readable and wakes each thread whenever it
 * next polls.
 */
#include "testing/tunnel_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvane::testing {
namespace {

// Waits until `fd` can be read or the stop pipe is written; false when stopping or at the time
// limit (none: wait without one).
bool WaitReadable(int fd, int stop, int timeoutMs = -1) {
  // Any event on `fd` counts, a hang-up or error too, so that the next call on it reports the
  // failure. Stop wins when both are ready.
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  int n = ::poll(fds, 2, timeoutMs);
  return n > 0 && (fds[1].revents & POLLIN) == 0 && fds[0].revents != 0;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error here, where SIGPIPE would end the test
    // process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TunnelProxy::TunnelProxy(int targetPort, std::optional<std::chrono::milliseconds> answerAfter)
    : targetPort_(targetPort), answerAfter_(answerAfter) {
  if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_, 16) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen");
  }
  // bind was given port 0, so the system chose one; getsockname has read it back.
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses listen_ and stop_ at once.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TunnelProxy::~TunnelProxy() {
  (void)!::write(stop_[1], "x", 1);
  // The acceptor goes first: it alone adds to workers_, so the loop below then walks a list that
  // no longer grows.
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  ::close(listen_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::string TunnelProxy::URL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void TunnelProxy::AcceptLoop() {
  while (WaitReadable(listen_, stop_[0])) {
    int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, client] {
      Serve(client);
      ::close(client);
    });
  }
}

void TunnelProxy::Serve(int client) {
  // The CONNECT request's head; what it names does not matter.
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < (64 << 10)) {
    if (!WaitReadable(client, stop_[0])) return;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  if (!answerAfter_) {
    pollfd stop{stop_[0], POLLIN, 0};
    ::poll(&stop, 1, -1);
    return;
  }
  pollfd stop{stop_[0], POLLIN, 0};
  // Zero means that the delay has passed; anything else is the stop byte or a poll error.
  if (::poll(&stop, 1, static_cast<int>(answerAfter_->count())) != 0) return;

  int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
  if (::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(target);
    return;
  }
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (WriteAll(client, established.data(), established.size())) {
    // Relays both ways until either side closes or the proxy stops.
    for (;;) {
      pollfd fds[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) <= 0 || fds[2].revents != 0) break;
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0) continue;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        // 1 - i is the other side: what arrives from the client (0) goes to the target (1), and
        // back.
        open = n > 0 && WriteAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(n));
      }
      if (!open) break;
    }
  }
  ::close(target);
}

}  // namespace tarvane::testing
