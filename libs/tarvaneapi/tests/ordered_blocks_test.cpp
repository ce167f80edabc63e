#include "ordered_blocks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <string>
#include <thread>

namespace tarvaneapi::detail {
namespace {

using std::chrono::milliseconds;

std::string Label(std::size_t block) {
  std::string label = std::to_string(block);
  label.insert(label.begin(), '<');
  label.push_back('>');
  return label;
}

// Writes `blocks` blocks through OrderedBlocks: the caller's own blocks as their labels, the
// helper's as `make` hands them over.
std::string WriteAll(std::size_t blocks, OrderedBlocks::MakeBlock make) {
  std::string out;
  OrderedBlocks ordered(blocks);
  EXPECT_TRUE(ordered.Start(std::move(make)));
  for (std::size_t block = 0; block < blocks; ++block) {
    if (ordered.TakeOrPass(block, [&](std::string_view piece) { out += piece; })) {
      out += Label(block);
    }
  }
  return out;
}

std::string Expected(std::size_t blocks) {
  std::string out;
  for (std::size_t block = 0; block < blocks; ++block) out += Label(block);
  return out;
}

TEST(OrderedBlocks, BlocksComeOutInOrderWhicheverThreadIsAhead) {
  // A helper that starts each block late: the caller reaches each of its blocks first, while
  // the slot still holds an earlier one.
  auto late = [](std::size_t block, const OrderedBlocks::Emit& emit) {
    std::this_thread::sleep_for(milliseconds(2));
    std::string label = Label(block);
    emit(label.substr(0, 2));
    std::this_thread::sleep_for(milliseconds(1));
    emit(label.substr(2));
  };
  EXPECT_EQ(WriteAll(41, late), Expected(41));
  // A helper that is always ahead, in many small pieces.
  auto eager = [](std::size_t block, const OrderedBlocks::Emit& emit) {
    for (char c : Label(block)) emit(std::string(1, c));
  };
  EXPECT_EQ(WriteAll(200, eager), Expected(200));
  EXPECT_EQ(WriteAll(1, eager), Expected(1));
}

TEST(OrderedBlocks, TheHelpersFailureReachesTheCallerAtItsBlock) {
  std::string out;
  OrderedBlocks ordered(20);
  ASSERT_TRUE(ordered.Start([](std::size_t block, const OrderedBlocks::Emit& emit) {
    if (block == 7) throw std::bad_alloc();
    emit(Label(block));
  }));
  std::size_t block = 0;
  EXPECT_THROW(
      for (; block < 20; ++block) {
        if (ordered.TakeOrPass(block, [&](std::string_view piece) { out += piece; })) {
          out += Label(block);
        }
      },
      std::bad_alloc);
  EXPECT_EQ(block, 7u);
  EXPECT_EQ(out, Expected(7));
}

TEST(OrderedBlocks, StoppingEarlyEndsAHelperThatWaitsForRoom) {
  // The helper makes far more than the room ahead allows and is left waiting when the caller
  // gives up after the first block; the end of the OrderedBlocks must not hang.
  bool handedAfterStop = false;
  {
    OrderedBlocks ordered(1001);
    ASSERT_TRUE(ordered.Start([&](std::size_t, const OrderedBlocks::Emit& emit) {
      std::string piece(std::size_t{1} << 20, 'x');
      for (int i = 0; i < 64; ++i) {
        if (!emit(piece)) return;
      }
      handedAfterStop = true;
    }));
    EXPECT_TRUE(ordered.TakeOrPass(0, [](std::string_view) {}));
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_FALSE(handedAfterStop);
}

}  // namespace
}  // namespace tarvaneapi::detail
