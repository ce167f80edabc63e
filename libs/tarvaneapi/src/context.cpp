// What a context does the same on every system; waking and waiting are per system.
#include "tarvaneapi/context.hpp"

namespace tarvaneapi {

Context::Context(Clock::time_point deadline) : Context() {
  deadline_ = deadline;
}

void Context::Cancel(const char* cause) noexcept {
  // Only lock-free atomics, the clock and the wake: safe in a signal handler and from the
  // console control handler's own thread.
  const char* ended = cause ? cause : kContextCanceled;
  if (deadline_ && Clock::now() >= *deadline_) ended = kContextDeadlineExceeded;
  const char* expected = nullptr;
  if (!cause_.compare_exchange_strong(expected, ended)) return;
  Wake();
}

bool Context::CheckDeadline() const {
  if (cause_.load() != nullptr) return true;
  if (!deadline_ || Clock::now() < *deadline_) return false;
  const char* expected = nullptr;
  cause_.compare_exchange_strong(expected, kContextDeadlineExceeded);
  return true;
}

bool Context::Done() const {
  return CheckDeadline();
}

std::string Context::Err() const {
  if (!CheckDeadline()) return "";
  return cause_.load() == kContextDeadlineExceeded ? kContextDeadlineExceeded : kContextCanceled;
}

std::string Context::Cause() const {
  if (!CheckDeadline()) return "";
  return cause_.load();
}

std::optional<Context::Clock::time_point> Context::After(Clock::duration duration) {
  auto now = Clock::now();
  if (duration > Clock::duration::zero() && duration > Clock::time_point::max() - now)
    return std::nullopt;
  if (duration < Clock::duration::zero() &&
      now.time_since_epoch() < Clock::duration::min() - duration)
    return Clock::time_point::min();
  return now + duration;
}

bool Context::Sleep(Clock::duration duration) const {
  auto end = After(duration).value_or(Clock::time_point::max());
  if (deadline_ && *deadline_ < end) end = *deadline_;
  while (!Done()) {
    auto now = Clock::now();
    if (now >= end) return !Done();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    if (!WaitForWake(left > 1000000 ? 1000000 : static_cast<int>(left))) return !Done();
  }
  return false;
}

}  // namespace tarvaneapi
