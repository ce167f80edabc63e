/*
 * Starts the program in a forked child whose chosen output streams are the slave side of a raw
 * pseudo-terminal, with any other one on a pipe, then gathers all of it in one poll loop. Reading
 * goes on until the terminal and both pipes have ended, and only then is the child reaped, so a
 * child that writes more than a pipe holds cannot block forever.
 */
#include "testing/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tarvane::testing {

TerminalResult RunOnTerminal(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, OnTerminal which) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  // Built before fork: in a threaded process the child may only call async-signal-safe functions,
  // which rules out allocating there. The pointers borrow from argv and env.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The terminal becomes the child's controlling terminal, as in a login session.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    if (none != 0) close(none);
    // dup2 leaves its copies without close-on-exec, so these survive execve while the originals
    // close.
    dup2(which == OnTerminal::kError ? out[1] : slave, 1);
    dup2(which == OnTerminal::kOutput ? err[1] : slave, 2);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // While the parent held these ends open, the terminal and the pipes would not report their end
  // and the loop below would not stop.
  close(slave);
  close(out[1]);
  close(err[1]);

  TerminalResult result;
  int fds[3] = {master, out[0], err[0]};
  std::string* sinks[3] = {&result.terminal, &result.out, &result.err};
  char buf[65536];
  for (;;) {
    pollfd polled[3];
    int open = 0;
    for (int i = 0; i < 3; ++i)
      if (fds[i] >= 0) polled[open++] = {fds[i], POLLIN, 0};
    if (open == 0) break;
    if (poll(polled, static_cast<nfds_t>(open), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < open; ++k) {
      if (polled[k].revents == 0) continue;
      // Finds the slot again, since `polled` skips closed descriptors: with the terminal closed,
      // polled[0] is out[0], which is slot 1.
      int i = 0;
      while (fds[i] != polled[k].fd) ++i;
      ssize_t r = read(fds[i], buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        // A terminal whose other side is closed everywhere reads EIO: the end of its output.
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace tarvane::testing
