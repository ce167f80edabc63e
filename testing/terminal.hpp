// Runs a program with its standard output, its standard error or both on a pseudo-terminal,
// so that end-to-end tests see the exact bytes that a user's terminal would get. The terminal
// is in raw mode: it passes every byte through unchanged (no "\n" to "\r\n").
#pragma once

#include <string>
#include <vector>

namespace tarvane::testing {

enum class OnTerminal { kBoth, kOutput, kError };

struct TerminalResult {
  int status = -1;       // the exit status, or 128 + the signal number
  std::string terminal;  // what the program wrote to the terminal
  std::string out;       // standard output, when it was a pipe
  std::string err;       // standard error, when it was a pipe
};

// Standard input is empty; the environment is exactly `env`.
TerminalResult RunOnTerminal(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env,
                             OnTerminal which = OnTerminal::kBoth);

}  // namespace tarvane::testing
