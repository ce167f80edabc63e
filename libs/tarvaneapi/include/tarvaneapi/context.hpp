// The cancellation context that every request and every wait carries.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvaneapi {

// The plain errors of a context.
inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr const char* kContextDeadlineExceeded = "context deadline exceeded";

// A context ends when it is cancelled or, if it has one, when its deadline passes. Once ended
// it stays ended. Cancel may be called from any thread and from a signal handler (on Windows:
// the console control handler's thread); every wait that carries the context (a request in
// flight, Sleep) notices at once through WakeFd (on Windows: WakeEvent).
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context();
  explicit Context(Clock::time_point deadline);
  // A time limit too far away for the clock to represent is no limit.
  static Context WithTimeout(Clock::duration timeout) {
    if (auto deadline = After(timeout)) return Context(*deadline);
    return Context();
  }
  // The time `duration` from now; nothing when that lies beyond the clock's range.
  static std::optional<Clock::time_point> After(Clock::duration duration);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Ends the context with `cause` as its cancellation cause; a null cause leaves the plain
  // error as the cause. The first end wins: later calls change nothing. `cause` must stay
  // valid for the life of the context (a string literal). Async-signal-safe.
  void Cancel(const char* cause = nullptr) noexcept;

  // Whether the context has ended (cancelled, or past its deadline).
  bool Done() const;
  // The plain error: "" while running, then "context canceled" or "context deadline exceeded".
  std::string Err() const;
  // The cancellation cause: the canceller's text, else the plain error; "" while running.
  std::string Cause() const;

  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // POSIX systems only: a descriptor that becomes readable when the context is cancelled (and
  // stays readable). A passing deadline does not make it readable: waits also bound themselves
  // by Deadline().
  int WakeFd() const;
  // Windows only: a manual-reset event handle that is set when the context is cancelled (and
  // stays set). A passing deadline does not set it either.
  void* WakeEvent() const;

  // Waits for `duration` or until the context ends, whichever comes first. True when the
  // whole duration passed, false when the context ended.
  bool Sleep(Clock::duration duration) const;

 private:
  // Ends with the deadline as the cause when it has passed; returns whether the context ended.
  bool CheckDeadline() const;
  // Per system: makes every wait on the wake handle return (async-signal-safe), and waits on
  // it for at most `milliseconds`; false when waiting failed.
  void Wake() const noexcept;
  bool WaitForWake(int milliseconds) const;

  std::optional<Clock::time_point> deadline_;
  // Null while running; then the cause. An end by the deadline stores kContextDeadlineExceeded
  // itself, which is how the plain error tells the two ends apart.
  mutable std::atomic<const char*> cause_{nullptr};
  // The wake handle, per system: the two ends of a pipe, or the event handle in the first.
  std::intptr_t wake_[2] = {-1, -1};
};

}  // namespace tarvaneapi
