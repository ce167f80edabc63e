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

Context::Context(Clock::time_point deadline) : Context() {
  deadline_ = deadline;
}

Context::~Context() {
  close(wake_[0]);
  close(wake_[1]);
}

void Context::Cancel(const char* cause) noexcept {
  // Only lock-free atomics, clock_gettime and write: all async-signal-safe.
  const char* ended = cause ? cause : ContextCanceled;
  if (deadline_ && Clock::now() >= *deadline_) ended = ContextDeadlineExceeded;
  const char* expected = nullptr;
  if (!cause_.compare_exchange_strong(expected, ended)) return;
  int saved = errno;
  ssize_t ignored = write(wake_[1], "x", 1);
  (void)ignored;
  errno = saved;
}

bool Context::checkDeadline() const {
  if (cause_.load() != nullptr) return true;
  if (!deadline_ || Clock::now() < *deadline_) return false;
  const char* expected = nullptr;
  cause_.compare_exchange_strong(expected, ContextDeadlineExceeded);
  return true;
}

bool Context::Done() const {
  return checkDeadline();
}

std::string Context::Err() const {
  if (!checkDeadline()) return "";
  return cause_.load() == ContextDeadlineExceeded ? ContextDeadlineExceeded : ContextCanceled;
}

std::string Context::Cause() const {
  if (!checkDeadline()) return "";
  return cause_.load();
}

bool Context::Sleep(Clock::duration duration) const {
  auto end = Clock::now() + duration;
  if (deadline_ && *deadline_ < end) end = *deadline_;
  while (!Done()) {
    auto now = Clock::now();
    if (now >= end) return !Done();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    pollfd fd{wake_[0], POLLIN, 0};
    int rc = poll(&fd, 1, left > 1000000 ? 1000000 : static_cast<int>(left));
    if (rc < 0 && errno != EINTR) return !Done();
  }
  return false;
}

}  // namespace tarvaneapi
