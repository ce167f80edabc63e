#include "arriving_check.hpp"

#include <system_error>

namespace tarvaneapi::detail {

void ArrivingCheck::Grew(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_ || ended_) return;
    size_ = text.size();
    if (!started_) {
      started_ = true;
      try {
        thread_ = std::thread([this, start = text.data(), size = text.size()] {
          std::vector<ContainerSpan> spans;
          bool ok = CheckSpansArriving(start, size, *this, spans);
          std::lock_guard lock(mutex_);
          result_ = ok;
          spans_ = std::move(spans);
          finished_ = true;
        });
      } catch (const std::system_error&) {
        abandoned_ = true;
      }
    }
  }
  grew_.notify_one();
}

std::size_t ArrivingCheck::WaitBeyond(std::size_t seen) {
  std::unique_lock lock(mutex_);
  grew_.wait(lock, [&] { return size_ > seen || ended_ || abandoned_; });
  return abandoned_ ? seen : size_;
}

void ArrivingCheck::End() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  grew_.notify_one();
  Join();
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

std::optional<bool> ArrivingCheck::Result(std::vector<ContainerSpan>& spans) {
  std::lock_guard lock(mutex_);
  if (!finished_ || abandoned_) return std::nullopt;
  spans = std::move(spans_);
  return result_;
}

}  // namespace tarvaneapi::detail
