// A local emulator of the provider's API, free of any socket: requests go in as records and
// answers come out as records, so that the HTTP binding (main.cpp) stays thin and tests can
// drive it directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarvane::emulator {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Settings {
  // The only API key accepted in X-Api-Key.
  std::string key;
  // Project IDs in the order they are listed; empty gives the one demo project.
  std::vector<std::string> projects;
  // How long an operation takes from 0 to 100 percent; zero ends every operation at once.
  std::chrono::milliseconds operationDuration{5000};
  // Loaded when present and rewritten (temporary file and rename) after every change; empty
  // keeps the state in memory only.
  std::string stateFile;
  // The time source; empty uses the system clock.
  Clock now;
  // Larger request bodies are answered 413.
  std::size_t maxBody = 4 * 1024 * 1024;
};

// The project served when none is named.
inline constexpr const char* kDemoProject = "prj-demo";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  // The request target as sent: the escaped path and, after "?", the query.
  std::string target;
  HeaderList headers;  // names in any case
  std::string body;
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
};

// One request in, one answer out. Safe to call from several threads at once.
using Handler = std::function<Response(const Request&)>;

// Builds an emulator; fails only when the state file exists but cannot be read.
std::expected<Handler, std::string> NewEmulator(Settings settings);

// The API's error body for a status, code and detail (used for answers made outside the
// emulator, such as a body rejected by the HTTP layer).
std::string ErrorBody(int status, const std::string& code, const std::string& detail);

}  // namespace tarvane::emulator
