// The buffer that answers are received into: what is appended comes back unchanged however
// the block grows (from the heap into a mapping of its own, and from one mapping to a larger
// one), whether or not room was reserved up front.
#include "byte_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace tarvaneapi::detail {
namespace {

// A text where every offset holds a byte that depends on it, so a lost or shifted piece shows.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return text;
}

TEST(ByteBuffer, KeepsEveryByteWhileGrowing) {
  struct Case {
    const char* name;
    std::size_t reserve;  // as from an announced length; 0 for none
    std::size_t size;
    std::size_t piece;  // bytes per append, as a transfer hands them over
  };
  const Case cases[] = {
      {"small, no length", 0, 1000, 7},
      {"from the heap into a mapping", 0, (9 << 20) + 3, 16384 + 1},
      {"the announced length", (9 << 20) + 3, (9 << 20) + 3, 262144},
      {"more than announced", 1 << 20, (5 << 20) + 11, 65536 - 1},
      {"one piece larger than the room", 100, 6 << 20, 6 << 20},
  };
  for (const Case& c : cases) {
    const std::string expected = Pattern(c.size);
    ByteBuffer buffer;
    if (c.reserve > 0) buffer.Reserve(c.reserve);
    for (std::size_t at = 0; at < expected.size(); at += c.piece) {
      std::size_t n = std::min(c.piece, expected.size() - at);
      buffer.Append(expected.data() + at, n);
    }
    ASSERT_EQ(buffer.size(), expected.size()) << c.name;
    EXPECT_TRUE(buffer.View() == expected) << c.name;
  }
}

TEST(ByteBuffer, MovesAndFrees) {
  const std::string expected = Pattern(5 << 20);
  ByteBuffer first;
  first.Append(expected.data(), expected.size());
  ByteBuffer second(std::move(first));
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.View() == expected);
  first = std::move(second);
  EXPECT_TRUE(first.View() == expected);
  first.Free();
  EXPECT_TRUE(first.empty());
  first.Append("ab", 2);  // usable again after Free
  EXPECT_EQ(first.View(), "ab");
  ByteBuffer empty;
  EXPECT_EQ(empty.View(), "");
}

}  // namespace
}  // namespace tarvaneapi::detail
