/*
 * Finds wine and builds the environment and command line for running a Windows program with it.
 * Missing comes first: besides checking, it fills in prefix and program, which Environment and
 * Command use as they stand.
 */
#include "testing/wine.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tarvane::testing {

std::string FindWine() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    // Takes one entry per round: "/usr/bin:/bin" tries /usr/bin/wine, then /bin/wine. An empty
    // entry between colons gives the relative path "wine".
    auto colon = rest.find(':');
    std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "wine";
    if (std::filesystem::exists(candidate)) return candidate.string();
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return "";
}

std::string Wine::Missing(const std::vector<std::string>& programs) {
  for (const std::string& exe : programs)
    if (!std::filesystem::exists(exe))
      return "no Windows build at " + exe +
             " (cmake --preset windows && cmake --build --preset windows)";
  const char* given = std::getenv("TARVANE_WINEPREFIX");
  if (!given || !*given) return "TARVANE_WINEPREFIX names no wine prefix (scripts/test makes one)";
  prefix = given;
  program = FindWine();
  if (program.empty()) return "no wine on PATH";
  return "";
}

std::vector<std::string> Wine::Environment(std::vector<std::string> env) const {
  env.push_back("WINEPREFIX=" + prefix);
  // Silences wine's own debug messages, which would otherwise mix into the program's standard
  // error.
  env.push_back("WINEDEBUG=-all");
  return env;
}

std::vector<std::string> Wine::Command(const std::string& exe,
                                       const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {program, exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace tarvane::testing
