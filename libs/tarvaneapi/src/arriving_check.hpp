// A JSON text's check made on a thread of its own while the text arrives (json_read.hpp:
// CheckSpansArriving), so that writing its document after the last byte need not check it again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "json_read.hpp"

namespace tarvaneapi::detail {

class ArrivingCheck final : public ArrivingBytes {
 public:
  ArrivingCheck() = default;
  ArrivingCheck(const ArrivingCheck&) = delete;
  ArrivingCheck& operator=(const ArrivingCheck&) = delete;
  ~ArrivingCheck() { Abandon(); }

  // The receiver's side. Grew: the text so far, at an address that stays until End or Abandon
  // (the first call starts the check). End: no more will come; waits for the check, and throws
  // again what ended its thread (std::bad_alloc). Abandon:
  // the check stops, and its thread has ended when this returns (before the bytes move or go).
  void Grew(std::string_view text);
  void End();
  void Abandon();

  // After End: the check's result over the whole text, and its index; nothing when the check
  // did not run over the whole text (abandoned, never started, or no thread to run it).
  std::optional<bool> Result(TextIndex& index);

  std::size_t WaitBeyond(std::size_t seen) override;

 private:
  void Run(const char* start, std::size_t size) noexcept;
  void Join();

  std::mutex mutex_;
  std::condition_variable grew_;
  std::size_t size_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool abandoned_ = false;
  bool finished_ = false;
  bool result_ = false;
  TextIndex index_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace tarvaneapi::detail
