// Runs a program as a child process for end-to-end tests: arguments, a full environment,
// standard input, and the captured standard output, standard error and exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvane::testing {

struct ProcessOptions {
  // The whole environment of the child ("NAME=value" entries); nothing is inherited.
  std::vector<std::string> env;
  // Bytes fed to standard input, which is then closed.
  std::string input;
  std::optional<std::string> cwd;
  // The child's limit of address space in bytes (0: none): its peak memory stays below it.
  std::uint64_t addressSpace = 0;
  // When set, receives standard output piece by piece instead of ProcessResult::out, so that
  // a test can check output of any size without holding it.
  std::function<void(std::string_view)> onOutput;
};

struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal number
  std::string out;
  std::string err;
};

// A running child; Finish() feeds the input, collects the output and waits.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const ProcessOptions& options);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int Pid() const { return pid_; }
  void Signal(int signal) const;
  // Reads standard output up to the next line feed and gives the line without it; nothing when
  // the output ends first. Finish() collects what follows.
  std::optional<std::string> ReadLine();
  // Reads standard output until `text` has been read (true), or until the output ends.
  bool ReadUntil(std::string_view text);
  ProcessResult Finish();

 private:
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  std::function<void(std::string_view)> onOutput_;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A clean environment for the tool: a private HOME and XDG_CONFIG_HOME under `home`, PATH,
// no TARVANE_ or proxy variables. Extra entries are appended ("NAME=value").
std::vector<std::string> CleanEnvironment(const std::string& home,
                                          const std::vector<std::string>& extra = {});

// The pwsh to run: TARVANE_PWSH (scripts/test sets it to the one it found), else pwsh on
// PATH, else the .NET global tool in ~/.dotnet/tools; "" when there is none.
std::string PwshPath();

// A fresh empty directory under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tarvane::testing
