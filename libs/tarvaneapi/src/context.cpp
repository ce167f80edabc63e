// What a context does the same on every system; waking and waiting are per system.
#include "tarvaneapi/context.hpp"

namespace tarvaneapi {

Context::Context(Clock::time_point deadline) : Context() {
  deadline_ = deadline;
}

void Context::Cancel(const char* cause) noexcept {
  // Only lock-free atomics, the clock and the wake: safe in a signal handler and from the
  // console control handler's own thread.
  const char* ended = cause ? cause : ContextCanceled;
  if (deadline_ && Clock::now() >= *deadline_) ended = ContextDeadlineExceeded;
  const char* expected = nullptr;
  if (!cause_.compare_exchange_strong(expected, ended)) return;
  wake();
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
    if (!waitForWake(left > 1000000 ? 1000000 : static_cast<int>(left))) return !Done();
  }
  return false;
}

}  // namespace tarvaneapi
