// An HTTP proxy for tests that opens CONNECT tunnels to one loopback port, whatever host the
// request names, after a chosen delay or never: the slow and the silent proxies that a request
// must survive. Runs on background threads until destroyed.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvane::testing {

class TunnelProxy {
 public:
  // `answerAfter`: how long the proxy takes to answer a CONNECT; nothing: it never answers.
  TunnelProxy(int targetPort, std::optional<std::chrono::milliseconds> answerAfter);
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;
  ~TunnelProxy();

  // "http://127.0.0.1:<port>", for HTTPS_PROXY.
  std::string URL() const;

 private:
  void AcceptLoop();
  void Serve(int client);

  int targetPort_;
  std::optional<std::chrono::milliseconds> answerAfter_;
  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tarvane::testing
