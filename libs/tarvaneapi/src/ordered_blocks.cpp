#include "ordered_blocks.hpp"

#include <system_error>
#include <utility>

namespace tarvaneapi::detail {

OrderedBlocks::~OrderedBlocks() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) helper_.join();
}

bool OrderedBlocks::Start(MakeBlock make) {
  try {
    helper_ = std::thread([this, make = std::move(make)] { Help(make); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void OrderedBlocks::Help(const MakeBlock& make) noexcept {
  for (std::size_t index = 1; index < blocks_; index += 2) {
    try {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || index < current_ + kBlocksAhead; });
        if (stop_) return;
        // The slot's last block lies behind the one being written.
        Block& block = SlotOf(index);
        block.index = index;
        block.pieces.clear();
        block.written = 0;
        block.done = false;
      }
      make(index, [this, index](std::string_view piece) { return Hand(index, piece); });
    } catch (...) {
      // Whatever ends the helper (std::bad_alloc) is thrown again where its block is due.
      // Noting it allocates nothing.
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      failedBlock_ = index;
      Block& block = SlotOf(index);
      if (block.index != index) {
        block.index = index;
        block.pieces.clear();
        block.written = 0;
      }
    }
    {
      std::lock_guard lock(mutex_);
      SlotOf(index).done = true;
    }
    changed_.notify_all();
    if (failure_) return;
  }
}

bool OrderedBlocks::Hand(std::size_t index, std::string_view piece) {
  std::string copy(piece);
  {
    std::unique_lock lock(mutex_);
    // The block being written is always taken: its pieces are what frees the room.
    changed_.wait(lock, [&] { return stop_ || bytesHeld_ < kBytesAhead || index == current_; });
    if (stop_) return false;
    bytesHeld_ += copy.size();
    SlotOf(index).pieces.push_back(std::move(copy));
  }
  changed_.notify_all();
  return true;
}

bool OrderedBlocks::TakeOrPass(std::size_t index,
                               const std::function<void(std::string_view)>& write) {
  std::unique_lock lock(mutex_);
  current_ = index;
  changed_.notify_all();
  if (index % 2 == 0 || !helper_.joinable()) return true;
  Block& block = SlotOf(index);
  for (;;) {
    // Until the helper starts the block, its slot still holds an earlier one.
    changed_.wait(lock, [&] {
      return block.index == index && (block.written < block.pieces.size() || block.done);
    });
    if (block.written == block.pieces.size()) {
      if (failure_ && failedBlock_ == index) std::rethrow_exception(failure_);
      return false;
    }
    std::string piece = std::move(block.pieces[block.written++]);
    bytesHeld_ -= piece.size();
    lock.unlock();
    changed_.notify_all();
    write(piece);
    lock.lock();
  }
}

}  // namespace tarvaneapi::detail
