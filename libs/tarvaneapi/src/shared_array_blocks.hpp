// One large array of a document written by two threads, block by block.
#pragma once

#include <memory>

#include "document_buffer.hpp"
#include "ordered_blocks.hpp"

namespace tarvaneapi::detail {

// Whether a second thread can run beside this one.
bool TwoCores();

// The output of a large array of values is made in blocks of about this many bytes when two
// threads share it (a text's blocks start at its marked elements instead, json_read.hpp).
constexpr std::size_t kBlockBytes = std::size_t{128} << 10;

// The helper thread's output of one block after another, handed over in pieces, and the
// block writer it keeps from block to block. It lives on the helper's side only; its sink
// points at the object itself, so it is never copied.
struct HelperOutput {
  HelperOutput() = default;
  HelperOutput(const HelperOutput&) = delete;
  HelperOutput& operator=(const HelperOutput&) = delete;
  const OrderedBlocks::Emit* emit = nullptr;
  Writer sink = [this](std::string_view piece) -> std::expected<void, std::string> {
    if (!(*emit)(piece)) return std::unexpected(std::string());
    return {};
  };
  Buffer buffer{&sink, nullptr};
};
template <class BlockWriter>
struct Helper : HelperOutput {
  template <class Blocks>
  explicit Helper(const Blocks& blocks) : writer(buffer, blocks) {}
  BlockWriter writer;
};

// Writes the n blocks of an array's elements through a BlockWriter made for the buffer it
// writes to (BlockWriter(buffer, blocks)), whose call (k) writes the elements of block k with
// their separators: this thread makes the even blocks and a helper the odd ones, which this
// thread writes in order (ordered_blocks.hpp): the same bytes, in about half the time on a
// machine with a second core. The two threads share only `blocks`, read-only; each has its own
// BlockWriter and buffer. The helper has ended when this returns or throws, and what it threw
// is thrown here (ordered_blocks.hpp).
template <class BlockWriter, class Blocks>
void WriteBlocks(Buffer& out, std::size_t n, const Blocks& blocks) {
  BlockWriter own(out, blocks);
  OrderedBlocks ordered(n);
  ordered.Start([&blocks, helper = std::shared_ptr<Helper<BlockWriter>>()](
                    std::size_t block, const OrderedBlocks::Emit& emit) mutable {
    if (!helper) helper = std::make_shared<Helper<BlockWriter>>(blocks);
    helper->emit = &emit;
    try {
      helper->writer(block);
      helper->buffer.Flush();
    } catch (const Buffer::Stopped&) {
      // The writing has stopped; the blocks end with it.
    }
  });
  auto pass = [&out](std::string_view piece) { out.PassThrough(piece); };
  for (std::size_t block = 0; block < n; ++block) {
    if (ordered.TakeOrPass(block, pass)) own(block);
  }
}

}  // namespace tarvaneapi::detail
