/*
 * Both waits are one poll over `fd` and, when a context is given, the descriptor that wakes the
 * wait when it ends.
 */
#include <poll.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/input_wait.hpp"

namespace tarvane::platform {

namespace {

int WaitFor(short event, int fd, const tarvaneapi::Context* context, int timeoutMs) {
  pollfd fds[2] = {{fd, event, 0}, {context ? context->WakeFd() : -1, POLLIN, 0}};
  if (::poll(fds, context ? 2 : 1, timeoutMs) < 0) return errno == EINTR ? 0 : -1;
  // The context is looked at first, so a cancelled command gets 0 even when `fd` is ready too.
  if (context && fds[1].revents != 0) return 0;
  // POLLHUP and POLLERR count as ready, so the read or write that follows meets them itself.
  return fds[0].revents != 0 ? 1 : 0;
}

}  // namespace

int WaitForInput(int fd, const tarvaneapi::Context* context, int timeoutMs) {
  return WaitFor(POLLIN, fd, context, timeoutMs);
}

int WaitForOutput(int fd, const tarvaneapi::Context* context, int timeoutMs) {
  return WaitFor(POLLOUT, fd, context, timeoutMs);
}

long long WriteWatched(int fd, const char* data, std::size_t size, const tarvaneapi::Context&) {
  return WriteDescriptor(fd, data, size);
}

}  // namespace tarvane::platform
