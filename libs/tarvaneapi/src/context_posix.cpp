#include "tarvaneapi/context.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvaneapi {

Context::Context() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
}

Context::~Context() {
  close(wake_[0]);
  close(wake_[1]);
}

void Context::wake() const noexcept {
  // write is async-signal-safe; errno is kept for the interrupted code.
  int saved = errno;
  ssize_t ignored = write(wake_[1], "x", 1);
  (void)ignored;
  errno = saved;
}

bool Context::waitForWake(int milliseconds) const {
  pollfd fd{wake_[0], POLLIN, 0};
  return poll(&fd, 1, milliseconds) >= 0 || errno == EINTR;
}

}  // namespace tarvaneapi
