// Reading an answer while its bytes are let go: the reader reports only bytes it is done with,
// and only once the whole text is known to read, so a caller that drops them still has every
// byte of a text that fails.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "byte_buffer.hpp"
#include "json_read.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

std::string listing(std::size_t size) {
  std::string text = R"({"items":[)";
  for (int i = 0; text.size() < size; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"i-)" + std::to_string(i) + R"(","note":"a\"b\u00e9 é","n":)" +
            std::to_string(i) + R"(.5,"ok":true,"tags":[null,{}]})";
  }
  return text + "]}";
}

TEST(ReadConsuming, DroppedBytesLeaveTheValueWhole) {
  const std::string text = listing(13 << 20);
  detail::ByteBuffer body;
  body.Reserve(text.size());
  body.Append(text.data(), text.size());
  std::vector<std::size_t> reports;
  auto read = detail::ReadObjectConsuming(body.View(), [&](std::size_t consumed) {
    reports.push_back(consumed);
    body.DropPrefix(consumed);
  });
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == *ReadObject(text));
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i], reports[i - 1]);
  EXPECT_LT(reports.back(), text.size());
}

TEST(ReadConsuming, ReportsNothingForATextThatDoesNotRead) {
  const std::string good = listing(9 << 20);
  const std::string cases[] = {
      good.substr(0, good.size() - 1) + R"(,"n":1e400})",   // beyond the largest double
      good.substr(0, good.size() - 1) + R"(,"n":-2e308})",  // likewise, negative
      good.substr(0, good.size() - 1) + R"(,"n":tru})",     // malformed at the end
      "[" + good + "]",                                     // not an object
  };
  for (const std::string& text : cases) {
    int reports = 0;
    auto read = detail::ReadObjectConsuming(text, [&](std::size_t) { ++reports; });
    EXPECT_FALSE(read) << text.substr(text.size() - 20);
    EXPECT_EQ(reports, 0) << text.substr(text.size() - 20);
  }
  // Tiny beyond-range forms are still well-formed, and tiny ones read as zero.
  EXPECT_TRUE(IsWellFormed("[1e400]"));
  EXPECT_EQ(Str(*ReadObject(R"({"n":1e-400})"), "n"), "0");
}

}  // namespace
}  // namespace tarvaneapi
