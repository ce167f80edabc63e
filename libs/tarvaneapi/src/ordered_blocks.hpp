// Output made in numbered blocks by two threads and written in block order: the calling thread
// makes the even blocks, straight into its own output, and a helper thread the odd ones, which
// the calling thread passes on piece by piece as they are handed over. The helper stays a few
// blocks and a few MiB ahead at most, so the memory held does not depend on the size of the
// whole output.
//
// Threads and ownership. An OrderedBlocks belongs to the calling thread, which alone calls
// Start, TakeOrPass and the destructor. The helper lives from Start to the destructor at most:
// the destructor stops it and joins it, also when the caller leaves by an exception, so no
// helper outlives the OrderedBlocks, nor what its MakeBlock reads (which must stay unchanged
// and in place until then). The pieces the helper hands over are copies it no longer touches;
// the slots, the counters and the failure are shared under mutex_. A failure of the helper
// (std::bad_alloc above all) ends it and is thrown again by TakeOrPass on the calling thread
// where its block is due, so that it becomes the run's one error there, never a
// std::terminate; a helper that cannot be started leaves every block to the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvaneapi::detail {

class OrderedBlocks {
 public:
  // Hands one piece of a block's output over; false once the work has been stopped, and the
  // maker should then return at once.
  using Emit = std::function<bool(std::string_view)>;
  // Makes block `index` on the helper thread, passing its output on in pieces through `emit`.
  using MakeBlock = std::function<void(std::size_t index, const Emit& emit)>;

  // How far the helper may run ahead of the block being written.
  static constexpr std::size_t kBlocksAhead = 4;
  static constexpr std::size_t kBytesAhead = std::size_t{8} << 20;

  explicit OrderedBlocks(std::size_t blocks) : blocks_(blocks) {}
  OrderedBlocks(const OrderedBlocks&) = delete;
  OrderedBlocks& operator=(const OrderedBlocks&) = delete;
  // Stops the helper and waits for it.
  ~OrderedBlocks();

  std::size_t size() const { return blocks_; }

  // Starts the helper thread; false when no thread could be started (every block is then the
  // caller's own).
  bool Start(MakeBlock make);

  // For block `index`, the next block in order: true when the caller makes it itself (an even
  // one, or any when no helper runs). Otherwise the helper's pieces of it go to `write`, in
  // order, as they come; an exception of the helper's (std::bad_alloc) is thrown again here.
  bool TakeOrPass(std::size_t index, const std::function<void(std::string_view)>& write);

 private:
  // The helper's blocks that can be under way at once take turns in a ring of slots.
  struct Block {
    std::size_t index = SIZE_MAX;  // the block in the slot: a slot is used again and again
    std::vector<std::string> pieces;
    std::size_t written = 0;  // pieces passed on
    bool done = false;
  };
  Block& SlotOf(std::size_t index) { return slots_[index % kBlocksAhead]; }

  void Help(const MakeBlock& make) noexcept;
  bool Hand(std::size_t index, std::string_view piece);

  std::size_t blocks_;
  Block slots_[kBlocksAhead];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t current_ = 0;    // the block being written
  std::size_t bytesHeld_ = 0;  // bytes of pieces not yet written
  bool stop_ = false;
  std::exception_ptr failure_;  // what ended the helper, in block failedBlock_
  std::size_t failedBlock_ = 0;
  std::thread helper_;
};

}  // namespace tarvaneapi::detail
