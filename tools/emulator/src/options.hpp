// The emulator's command line.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "emulator.hpp"

namespace tarvane::emulator {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8407;  // 0: any free port
  bool help = false;
  bool version = false;
  std::string printEnv;      // "", "sh" or "powershell"
  bool logRequests = false;  // one line per request on standard error
  Settings emulator;         // key stays empty when --key is not given
};

// The arguments after the program name.
std::expected<Options, std::string> ParseOptions(const std::vector<std::string>& args);

// "0", or a decimal number with the unit "ms", "s" or "m" ("1.5s", "200ms").
std::expected<std::chrono::milliseconds, std::string> ParseDuration(std::string_view text);

extern const std::string_view kUsage;

// The lines that set TARVANE_API_URL, TARVANE_API_KEY and TARVANE_PROJECT in the shell
// ("sh" or "powershell"), each value quoted as the shell needs.
std::string EnvironmentLines(std::string_view shell, const std::string& url, const std::string& key,
                             const std::string& project);

}  // namespace tarvane::emulator
