// tarvane-emulator: serves the emulator over plain HTTP on a loopback address until SIGINT or
// SIGTERM.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulator.hpp"
#include "options.hpp"

namespace {

using namespace tarvane::emulator;

std::string GeneratedKey() {
  std::random_device device;
  std::string key = "tvk_";
  for (int i = 0; i < 32; ++i) key.push_back("0123456789abcdef"[device() & 15]);
  return key;
}

void Serve(const Handler& handler, const httplib::Request& req, std::string body,
           httplib::Response& res) {
  Request request{.method = req.method, .target = req.target, .body = std::move(body)};
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  Response response = handler(request);
  std::string contentType = "application/json";
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Type")
      contentType = value;
    else
      res.set_header(name, value);
  }
  res.status = response.status;
  res.set_content(std::move(response.body), contentType);
}

// Answers the HTTP layer makes itself (a malformed request, a body over the limit) get the
// API's error body too.
httplib::Server::HandlerResponse FillError(const httplib::Request&, httplib::Response& res) {
  if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
  auto [code, detail] = res.status == 413 ? std::pair("payload_too_large", "the body is too large")
                        : res.status == 404 ? std::pair("not_found", "no such path")
                        : res.status == 414
                            ? std::pair("uri_too_long", "the request target is too long")
                            : std::pair("bad_request", "malformed request");
  res.set_content(ErrorBody(res.status, code, detail), "application/json");
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "tarvane-emulator: " << options.error() << "\n"
              << "Run 'tarvane-emulator --help' for usage.\n";
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  bool keyGenerated = options->emulator.key.empty();
  if (keyGenerated) options->emulator.key = GeneratedKey();
  std::string key = options->emulator.key;
  std::size_t maxBody = options->emulator.maxBody;
  auto handler = NewEmulator(std::move(options->emulator));
  if (!handler) {
    std::cerr << "tarvane-emulator: " << handler.error() << "\n";
    return 1;
  }

  // Signals are taken by one thread with sigwait; every other thread keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  // Bodies a little over the limit are read and answered 413 by the emulator; the HTTP layer
  // only refuses (and closes the connection on) bodies far beyond it.
  server.set_payload_max_length(4 * maxBody);
  auto route = [&handler](const httplib::Request& req, httplib::Response& res) {
    Serve(*handler, req, req.body, res);
  };
  // Bodies are read as they are, whatever their Content-Type: left to itself the HTTP layer
  // would parse a form-encoded body and refuse one over 8 KiB, and would split a multipart one
  // into parts (which the emulator sees as no body at all).
  auto routeWithBody = [&handler](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    std::string body;
    auto keep = [&body](const char* data, std::size_t size) {
      body.append(data, size);
      return true;
    };
    bool read = req.is_multipart_form_data()
                    ? reader([](const httplib::MultipartFormData&) { return true; },
                             [](const char*, std::size_t) { return true; })
                    : reader(keep);
    if (!read) return;  // the HTTP layer answers (413 for a body over its limit)
    Serve(*handler, req, std::move(body), res);
  };
  // Every path of every method the HTTP layer knows goes to the emulator (HEAD goes with GET).
  const std::string everything = ".*";
  server.Get(everything, route)
      .Post(everything, routeWithBody)
      .Put(everything, routeWithBody)
      .Patch(everything, routeWithBody)
      .Delete(everything, routeWithBody)
      .Options(everything, route);
  server.set_error_handler(httplib::Server::HandlerWithResponse(FillError));
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(ErrorBody(500, "internal", "the emulator failed on this request"),
                        "application/json");
      });

  const std::string& host = options->host;
  int port = options->port;
  if (port == 0)
    port = server.bind_to_any_port(host);
  else if (!server.bind_to_port(host, port))
    port = -1;
  if (port < 0) {
    std::cerr << "tarvane-emulator: cannot listen on " << host << " port " << options->port << "\n";
    return 1;
  }
  std::string shownHost = host.find(':') == std::string::npos ? host : "[" + host + "]";
  std::cout << "listening on http://" << shownHost << ":" << port << "\n";
  if (keyGenerated) std::cout << key << "\n";
  std::cout.flush();

  std::atomic<bool> stopping = false, ended = false;
  std::thread Waiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopping = true;
    // A signal that comes before the accept loop runs must still stop it.
    while (!server.is_running() && !ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  });
  bool served = server.listen_after_bind();
  ended = true;
  bool signalled = stopping;
  if (!signalled) kill(getpid(), SIGTERM);  // wakes the waiter
  Waiter.join();
  return signalled ? 0 : served ? 0 : 1;
}
