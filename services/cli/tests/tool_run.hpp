// Running the built tool in end-to-end tests as a user runs it: its own arguments, a private
// home, and a clean environment (CleanEnvironment) with only the entries a test adds.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_server.hpp"
#include "testing/process.hpp"

namespace tarvane::testing {

// The entries that aim the tool at `server` with a test key, in the project prj-1 unless
// `project` is false.
inline std::vector<std::string> ServerEnvironment(const FakeServer& server, bool project = true,
                                                  const std::string& key = "tvk_test") {
  std::vector<std::string> entries = {"TARVANE_API_URL=" + server.URL(), "TARVANE_API_KEY=" + key};
  if (project) entries.push_back("TARVANE_PROJECT=prj-1");
  return entries;
}

class ToolRun {
 public:
  // The private home of every run (also HOME and XDG_CONFIG_HOME's parent).
  const std::string& Home() const { return home_.Path(); }

  // The tool's path, then `args`.
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TARVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // The clean environment of a run, with `extra` entries ("NAME=value") at its end.
  std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const {
    return CleanEnvironment(home_.Path(), extra);
  }

  // Runs the tool to its end. `options.env` holds the extra entries only.
  ProcessResult Run(const std::vector<std::string>& args, ProcessOptions options = {}) const {
    options.env = Environment(options.env);
    return RunProcess(Argv(args), options);
  }
  // Starts the tool, for a test that talks to it while it runs.
  std::unique_ptr<Child> Start(const std::vector<std::string>& args,
                               ProcessOptions options = {}) const {
    options.env = Environment(options.env);
    return std::make_unique<Child>(Argv(args), options);
  }

 private:
  TempDir home_;
};

}  // namespace tarvane::testing
