// Ctrl-C on POSIX: the SIGINT handler runs on whichever thread the signal lands. It touches
// only lock-free atomics (asserted below) and calls the function once, which must be
// async-signal-safe (Context::Cancel is); it cannot fail. The command's thread must release
// the handler (ReleaseInterrupt) before the function's target goes.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace tarvane::platform {

namespace {

std::atomic<InterruptFunc> handler{nullptr};
std::atomic<bool> interrupted{false};
struct sigaction previous {};

static_assert(std::atomic<InterruptFunc>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnSignal(int) {
  int savedErrno = errno;
  if (!interrupted.exchange(true)) {
    if (InterruptFunc f = handler.load()) f();
  }
  errno = savedErrno;
}

}  // namespace

std::expected<void, std::string> WatchInterrupt(InterruptFunc onInterrupt) {
  handler.store(onInterrupt);
  interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Reads of standard input go on after an interrupt; waits that must notice it watch the
  // cancellation themselves.
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &previous) != 0)
    return std::unexpected(std::string("sigaction: ") + std::strerror(errno));
  return {};
}

void ReleaseInterrupt() {
  sigaction(SIGINT, &previous, nullptr);
  handler.store(nullptr);
}

}  // namespace tarvane::platform
