/*
 * Runs a JSON check on a thread of its own while the receiver is still adding bytes. Grew
 * publishes the size and starts Run, whose check can block in WaitBeyond for more; End and Abandon
 * wake it and join the thread. One mutex guards the flags, the size and the outcome, which Result
 * hands over after End.
 */
#include "arriving_check.hpp"

#include <exception>
#include <system_error>
#include <utility>

namespace tarvaneapi::detail {

void ArrivingCheck::Grew(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_ || ended_) return;
    size_ = text.size();
    if (!started_) {
      started_ = true;
      try {
        // Only the first call's address reaches the thread; later calls pass on just the size.
        thread_ =
            std::thread([this, start = text.data(), size = text.size()] { Run(start, size); });
      } catch (const std::system_error&) {
        abandoned_ = true;
      }
    }
  }
  grew_.notify_one();
}

void ArrivingCheck::Run(const char* start, std::size_t size) noexcept {
  TextIndex index;
  bool ok = false;
  std::exception_ptr failure;
  try {
    ok = CheckSpansArriving(start, size, *this, index);
  } catch (...) {
    // Running out of memory, above all: the receiver's thread raises it at End. Taking the
    // exception allocates nothing.
    index.clear();
    failure = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  result_ = ok;
  index_ = std::move(index);
  failure_ = std::move(failure);
  finished_ = true;
}

std::size_t ArrivingCheck::WaitBeyond(std::size_t seen) {
  std::unique_lock lock(mutex_);
  grew_.wait(lock, [&] { return size_ > seen || ended_ || abandoned_; });
  // A return equal to `seen` means that nothing more comes, after End and Abandon alike.
  return abandoned_ ? seen : size_;
}

void ArrivingCheck::End() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  grew_.notify_one();
  // Joined with the mutex free, since Run locks it to store its outcome and could otherwise never
  // finish.
  Join();
  // What ended the check is the run's failure, raised here as on the receiver's own thread.
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void ArrivingCheck::Abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  grew_.notify_one();
  Join();
}

void ArrivingCheck::Join() {
  if (thread_.joinable()) thread_.join();
}

std::optional<bool> ArrivingCheck::Result(TextIndex& index) {
  std::lock_guard lock(mutex_);
  if (!finished_ || abandoned_) return std::nullopt;
  index = std::move(index_);
  return result_;
}

}  // namespace tarvaneapi::detail
