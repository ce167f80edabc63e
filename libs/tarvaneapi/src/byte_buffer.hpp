// A growable run of bytes in one large block: the body of an answer as it arrives. Sized up
// front from the announced length, a large body is one mapping that is filled once, without
// copies as it grows; growing past the room moves no bytes where the block can be remapped.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "big_block.hpp"

namespace tarvaneapi::detail {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    ByteBuffer moved(std::move(other));
    std::swap(data_, moved.data_);
    std::swap(size_, moved.size_);
    std::swap(capacity_, moved.capacity_);
    return *this;
  }
  ~ByteBuffer() { Free(); }

  // Room for at least `capacity` bytes in all; pages are only used once written.
  void Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    data_ = static_cast<char*>(data_ == nullptr ? AllocateBlock(capacity)
                                                : ResizeBlock(data_, capacity_, capacity, size_));
    capacity_ = capacity;
  }
  void Append(const char* bytes, std::size_t n) {
    if (n == 0) return;
    std::memcpy(Spare(n), bytes, n);
    size_ += n;
  }
  // Room for at least n more bytes after the last one, where a writer puts them before Grow
  // counts them in.
  char* Spare(std::size_t n) {
    if (capacity_ - size_ < n) {
      std::size_t wanted = capacity_ < kFirst ? kFirst : capacity_ * 2;
      if (wanted - size_ < n) wanted = size_ + n;
      Reserve(wanted);
    }
    return data_ + size_;
  }
  void Grow(std::size_t n) noexcept { size_ += n; }
  // Lets the memory under the first n bytes go where it can be given back alone; the buffer
  // must not be read there again.
  void DropPrefix(std::size_t n) noexcept {
    if (data_ != nullptr) detail::DropPrefix(data_, capacity_, n);
  }
  // Gives the memory back at once.
  void Free() noexcept {
    if (data_ != nullptr) FreeBlock(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view View() const noexcept { return {data_, size_}; }

 private:
  static constexpr std::size_t kFirst = 16 << 10;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tarvaneapi::detail
