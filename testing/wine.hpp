// Running the cross-built Windows programs under wine in end-to-end tests: wine from PATH, in
// the prefix that TARVANE_WINEPREFIX names (scripts/test makes one and starts its server).
#pragma once

#include <string>
#include <vector>

namespace tarvane::testing {

// The wine program found on PATH, or "".
std::string FindWine();

struct Wine {
  std::string program;  // wine
  std::string prefix;   // WINEPREFIX
  // What is missing to run `programs` (paths of .exe files) here, or "" when nothing is.
  std::string Missing(const std::vector<std::string>& programs);
  // The environment entries that a program run under wine needs, after `env`.
  std::vector<std::string> Environment(std::vector<std::string> env) const;
  // The command line that runs the Windows program `exe` with `args`.
  std::vector<std::string> Command(const std::string& exe,
                                   const std::vector<std::string>& args) const;
};

}  // namespace tarvane::testing
