// tarvane-emulator: serves the emulator over plain HTTP on a loopback address until SIGINT or
// SIGTERM (Ctrl-C or Ctrl-Break on Windows).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulator.hpp"
#include "http_server.hpp"
#include "options.hpp"
#include "system/system.hpp"
#include "tarvaneapi/environment.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"

#ifndef TARVANE_VERSION
#define TARVANE_VERSION "0.0.0"
#endif

namespace {

using namespace tarvane::emulator;

std::string GeneratedKey() {
  std::random_device device;
  std::string key = "tvk_";
  for (int i = 0; i < 32; ++i) key.push_back("0123456789abcdef"[device() & 15]);
  return key;
}

// The first project the emulator lists, asked of the emulator itself.
std::string FirstProject(const Handler& handler, const std::string& key) {
  Response r = handler(Request{"GET", "/v1/projects?pageSize=1", {{"X-Api-Key", key}}, ""});
  auto page = tarvaneapi::ReadObject(r.body);
  if (!page || !page->Get("items").IsArray() || page->Get("items").AsArray().empty()) return "";
  return tarvaneapi::Str(page->Get("items").AsArray()[0].AsObject(), "id");
}

}  // namespace

int main(int argc, char** argv) {
  // Standard streams, sockets, and a state file on a disk that is full or over the file size
  // limit failing its write with an error instead of ending the process.
  if (auto prepared = system::PrepareProcess(); !prepared) {
    std::cerr << "tarvane-emulator: " << prepared.error() << "\n";
    return 1;
  }
  auto options = ParseOptions(system::CommandLineWords(argc, argv));
  if (!options) {
    std::cerr << "tarvane-emulator: " << options.error() << "\n"
              << "Run 'tarvane-emulator --help' for usage.\n";
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  if (options->version) {
    std::cout << "tarvane-emulator " TARVANE_VERSION "\n";
    return 0;
  }
  std::string fromEnvironment = tarvaneapi::EnvironmentVariable("TARVANE_EMULATOR_KEY");
  if (options->emulator.key.empty()) options->emulator.key = fromEnvironment;
  bool keyGenerated = options->emulator.key.empty();
  if (keyGenerated) options->emulator.key = GeneratedKey();
  std::string key = options->emulator.key;
  std::size_t maxBody = options->emulator.maxBody;
  auto handler = NewEmulator(std::move(options->emulator));
  if (!handler) {
    std::cerr << "tarvane-emulator: " << handler.error() << "\n";
    return 1;
  }

  system::WatchStop();

  RequestLog log;
  std::mutex logMutex;
  if (options->logRequests)
    log = [&logMutex](const LogEntry& entry) {
      std::string line = LogLine(entry);
      std::lock_guard lock(logMutex);
      std::fwrite(line.data(), 1, line.size(), stderr);
    };
  std::string project = options->printEnv.empty() ? "" : FirstProject(*handler, key);
  // Bodies a little over the limit are read and answered 413 by the emulator; the HTTP layer
  // only refuses (and closes the connection on) bodies far beyond it.
  HttpServer server(std::move(*handler), HttpLimits{.maxBody = 4 * maxBody}, std::move(log));
  const std::string& host = options->host;
  auto port = server.Listen(host, options->port);
  if (!port) {
    std::cerr << "tarvane-emulator: cannot listen on " << host << " port " << options->port << ": "
              << port.error() << "\n";
    return 1;
  }
  std::string shownHost = host.find(':') == std::string::npos ? host : "[" + host + "]";
  std::string url = "http://" + shownHost + ":" + std::to_string(*port);
  if (!options->printEnv.empty()) {
    std::cout << EnvironmentLines(options->printEnv, url, key, project);
  } else {
    std::cout << "listening on " << url << "\n";
    if (keyGenerated) std::cout << key << "\n";
  }
  std::cout.flush();

  std::atomic<bool> stopping = false;
  std::thread waiter([&] {
    system::AwaitStop();
    stopping = true;
    server.Stop();  // also when it comes before Serve() runs
  });
  server.Serve();
  if (!stopping) system::EndStopWait();  // wakes the waiter
  waiter.join();
  return 0;
}
