/*
 * Wakes waiting threads through a pipe: Wake writes a byte that no method here reads out, so while
 * it is there, later waits end at once too.
 */
#include "tarvaneapi/context.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvaneapi {

namespace {
int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}
}  // namespace

Context::Context() {
  int fds[2];
  // Non-blocking, so that Wake cannot hang on a full pipe.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  wake_[0] = fds[0];
  wake_[1] = fds[1];
}

Context::~Context() {
  close(Fd(wake_[0]));
  close(Fd(wake_[1]));
}

int Context::WakeFd() const {
  return Fd(wake_[0]);
}

void Context::Wake() const noexcept {
  // write is async-signal-safe; errno is kept for the interrupted code.
  int saved = errno;
  ssize_t ignored = write(Fd(wake_[1]), "x", 1);
  (void)ignored;
  errno = saved;
}

bool Context::WaitForWake(int milliseconds) const {
  pollfd fd{Fd(wake_[0]), POLLIN, 0};
  // True also after a timeout or a signal; Sleep then looks at the clock and the context again.
  return poll(&fd, 1, milliseconds) >= 0 || errno == EINTR;
}

}  // namespace tarvaneapi
