/*
 * Starts programs with a chosen environment, feeds their input and collects their output and exit
 * status, and provides the temporary directories and paths that tests need. A Child forks in its
 * constructor; a test may then read its output piece by piece or signal it, and Finish sends the
 * input, drains both output pipes and reaps the process. RunProcess does all of this in one call.
 * A Child destroyed without Finish is killed, so no process outlives its test.
 */
#include "testing/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tarvane::testing {

namespace {

void MakePipe(int fds[2]) {
  // Close-on-exec keeps these ends out of the programs started. A child holding a stray write end
  // would stop a reader from ever seeing the end of the stream.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const ProcessOptions& options)
    : input_(options.input), onOutput_(options.onOutput) {
  int in[2], out[2], err[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);
  // The arrays are built before the fork, so the child only makes simple system calls before
  // execve. They borrow the strings' memory and end with the null pointer execve expects.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : options.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so just these three survive into the
    // program.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Ignored signals stay ignored across execve, and this process ignores SIGPIPE once it has
    // started a child.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
    if (options.addressSpace != 0) {
      rlimit limit{options.addressSpace, options.addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    // execve does not search PATH, so argv[0] must be a path; a relative one is resolved after the
    // chdir above. Status 127 means the program could not be started, 126 that its directory or
    // memory limit could not be set.
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  // A child may exit before it has read all its input: the write then fails with EPIPE
  // instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  // The child's ends must be closed here, or reading its output would never reach the end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // A blocking write of a large input could wait for a child that is itself waiting for its output
  // to be read.
  fcntl(in_, F_SETFL, O_NONBLOCK);
  // With no input the pipe closes at once and the child sees the end of its input. Other input is
  // sent only by Finish.
  if (input_.empty()) {
    close(in_);
    in_ = -1;
  }
}

Child::~Child() {
  // Finish sets pid_ to -1 after reaping, so a process is never killed or waited for twice.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
}

void Child::Signal(int signal) const {
  kill(pid_, signal);
}

std::optional<std::string> Child::ReadLine() {
  std::string line;
  char c = 0;
  for (;;) {
    // Reading single bytes leaves everything after the newline in the pipe for the next call or
    // for Finish. A last line without a newline is not returned.
    ssize_t r = read(out_, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// The output read here is consumed and will not appear in the result of Finish.
bool Child::ReadUntil(std::string_view text) {
  std::string seen;
  char c = 0;
  while (!seen.ends_with(text)) {
    ssize_t r = read(out_, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    seen.push_back(c);
  }
  return true;
}

ProcessResult Child::Finish() {
  ProcessResult result;
  std::size_t written = 0;
  char buf[65536];
  // Both pipes are served together, since a child blocked on a full stderr would never finish its
  // stdout. The loop ends when both have closed.
  while (out_ >= 0 || err_ >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        ssize_t w = write(in_, input_.data() + written, input_.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // An error, such as a child that stopped reading, ends the input just as completion does.
        if (w < 0 || written == input_.size()) {
          close(in_);
          in_ = -1;
        }
        continue;
      }
      // A reference, so that storing -1 below marks the member itself as closed.
      int& fd = fds[i].fd == out_ ? out_ : err_;
      std::string& sink = fds[i].fd == out_ ? result.out : result.err;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0 && fd == out_ && onOutput_) {
        onOutput_(std::string_view(buf, static_cast<std::size_t>(r)));
      } else if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
  }
  // The child may close its outputs while still reading; without this, waitpid could wait for a
  // child that waits for more input.
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // Follows the shell's convention for signals: a child killed by SIGKILL, number 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Child child(argv, options);
  return child.Finish();
}

std::vector<std::string> CleanEnvironment(const std::string& home,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                  "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
  // Sanitizer settings pass through so that a sanitizer build of the tool behaves the same,
  // and the library path so that a run against another libcurl reaches the tool too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tarvane-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so templ then holds the real name.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string PwshPath() {
  // A path named here is used as it is, without a check. Otherwise the PATH directories are tried
  // in order, then .dotnet/tools under HOME, and the result is empty if none has an executable
  // pwsh.
  if (const char* named = std::getenv("TARVANE_PWSH"); named && *named) return named;
  std::vector<std::filesystem::path> places;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      places.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME")) places.push_back(std::filesystem::path(home) / ".dotnet/tools");
  for (const auto& place : places) {
    auto candidate = place / "pwsh";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

}  // namespace tarvane::testing
