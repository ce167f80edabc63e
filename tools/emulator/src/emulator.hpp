// A local emulator of the provider's API, free of any socket: requests go in as records and
// answers come out as records, so that the HTTP server (http_server.*) stays thin and tests can
// drive it directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "faults.hpp"

namespace tarvane::emulator {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Settings {
  // The only API key accepted in X-Api-Key.
  std::string key;
  // Project IDs in the order they are listed; empty gives the one demo project.
  std::vector<std::string> projects;
  // How long an operation takes from 0 to 100 percent; zero ends every operation at once.
  std::chrono::milliseconds operationDuration{5000};
  // Loaded when present and not empty, locked while the emulator runs, and each change
  // journaled to it (state_file.hpp); empty keeps the state in memory only.
  std::string stateFile;
  // A state document to start from when the state file is missing or empty, and to go back to
  // on a reset; empty starts with no resources.
  std::string seedFile;
  // Fault rules from the start, and a file of more (faults.hpp).
  std::vector<Fault> faults;
  std::string faultsFile;
  // Finished operations kept per project; older ones are forgotten.
  std::size_t keepOperations = 1000;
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
  std::string body;  // also for HEAD: the HTTP layer sends its length only
  // Asked by a fault rule: wait this long before answering, or close the connection in the
  // middle of the answer.
  std::chrono::milliseconds delay{0};
  bool drop = false;
};

// One request in, one answer out. Safe to call from several threads at once.
using Handler = std::function<Response(const Request&)>;

// Builds an emulator; fails when the state file, the seed or the faults file cannot be used.
std::expected<Handler, std::string> NewEmulator(Settings settings);

// The API's error body for a status, code and detail (used for answers made outside the
// emulator, such as a body rejected by the HTTP layer).
std::string ErrorBody(int status, const std::string& code, const std::string& detail);

}  // namespace tarvane::emulator
