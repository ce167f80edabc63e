// For the tests of how large documents are written: a writer that records the pieces, and a
// listing whose printed document is several MiB: items of varied shapes and sizes (keys out of
// order and repeated, nested arrays, texts to escape, one item far larger than a piece), so that
// its array is written by two threads past its first MiB; and the check that a failed write or an
// ended context stops such a document at once.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"

namespace tarvaneapi {

// A writer that keeps the bytes it is given, and the size of each piece.
struct Pieces {
  std::string joined;
  std::vector<std::size_t> sizes;

  Writer Recorder() {
    return [this](std::string_view piece) -> std::expected<void, std::string> {
      joined += piece;
      sizes.push_back(piece.size());
      return {};
    };
  }
  void Clear() { joined.clear(), sizes.clear(); }
};

inline std::string LargeListingText() {
  std::string text = R"({"next":"p2","items":[)";
  for (int i = 0; i < 30000; ++i) {
    if (i > 0) text += ',';
    if (i == 20000) {
      text += R"({"blob":")" + std::string(std::size_t{3} << 20, '&') + R"("})";
      continue;
    }
    text += R"({"z":{"x":null,"ok":true},"tags":["a\"b",)" + std::to_string(i % 7) +
            R"(,[]],"n":)" + std::to_string(i * 0.25) + R"(,"id":"i-)" + std::to_string(i) +
            R"(","id":"dup"})";
  }
  return text + R"(],"count":30000})";
}

// write(writer, context) writes a large document; a writer that fails its failAt-th write, or
// cancels the context then, must be the last one called, and its failure the result.
template <class Write>
void ExpectWritingStopsAtAFailedWriteOrEndedContext(const Write& write) {
  for (int failAt : {1, 2, 7}) {
    SCOPED_TRACE(failAt);
    int writes = 0;
    Writer fails = [&](std::string_view) -> std::expected<void, std::string> {
      if (++writes == failAt) return std::unexpected("write /dev/stdout: broken pipe");
      return {};
    };
    auto failed = write(fails, nullptr);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "write /dev/stdout: broken pipe");
    EXPECT_EQ(writes, failAt);

    Context context;
    writes = 0;
    Writer cancels = [&](std::string_view) -> std::expected<void, std::string> {
      if (++writes == failAt) context.Cancel("interrupt signal received");
      return {};
    };
    auto cancelled = write(cancels, &context);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), "interrupt signal received");
    EXPECT_EQ(writes, failAt);
  }
}

}  // namespace tarvaneapi
