// The header collection of an answer.
#include "tarvaneapi/headers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tarvaneapi {
namespace {

using ::testing::ElementsAre;

TEST(HeadersTest, ManyNamesKeepTheirOrderAndTheirValues) {
  Headers headers;
  for (int i = 0; i < 50000; ++i) {
    std::string n = std::to_string(i);
    headers.Add(std::string("T").append(n), std::string("v").append(n));
  }
  // Names match without regard to case, so this adds a second value under T7 and no new entry:
  // 50000 names plus ETag make 50001. The entry keeps its first spelling.
  headers.Add("t7", "again");
  headers.Add("ETag", "\"1\"");
  ASSERT_EQ(headers.Entries().size(), 50001u);
  EXPECT_EQ(headers.Entries()[7].first, "T7");
  EXPECT_THAT(headers.Values("T7"), ElementsAre("v7", "again"));
  // The last of the numbered names is looked up in another case than it was added in.
  EXPECT_EQ(headers.Get("t49999"), "v49999");
  EXPECT_EQ(headers.Entries().back().first, "ETag");
  EXPECT_TRUE(headers.Has("etag"));
  EXPECT_FALSE(headers.Has("t50000"));

  // Copies keep their own index.
  Headers copy = headers;
  copy.Add("etag", "\"2\"");
  EXPECT_THAT(copy.Values("ETAG"), ElementsAre("\"1\"", "\"2\""));
  EXPECT_THAT(headers.Values("ETAG"), ElementsAre("\"1\""));
}

}  // namespace
}  // namespace tarvaneapi
