#include <poll.h>

#include <cerrno>

#include "platform/input_wait.hpp"

namespace tarvane::platform {

int WaitForInput(int fd, const tarvaneapi::Context* context, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {context ? context->WakeFd() : -1, POLLIN, 0}};
  if (::poll(fds, context ? 2 : 1, timeoutMs) < 0) return errno == EINTR ? 0 : -1;
  if (context && fds[1].revents != 0) return 0;
  return fds[0].revents != 0 ? 1 : 0;
}

}  // namespace tarvane::platform
