#include "arriving_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json_read.hpp"

namespace tarvaneapi::detail {
namespace {

// Feeds the text to the check in parts of random sizes from another thread, as a receiver
// does, with pauses now and then; then ends it and returns its result.
std::optional<bool> CheckArriving(const std::string& text, TextIndex& index, unsigned seed) {
  ArrivingCheck check;
  std::thread receiver([&] {
    std::mt19937 random(seed);
    std::size_t size = 0;
    while (size < text.size()) {
      size = std::min(text.size(), size + 1 + random() % 64);
      check.Grew(std::string_view(text.data(), size));
      if (random() % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    check.End();
  });
  receiver.join();
  return check.Result(index);
}

TEST(ArrivingCheck, EndsAsTheCheckOfTheWholeText) {
  const std::string cases[] = {
      R"({"a":[1,2.5e3,{"b":"x\"y\u00e9"}],"c":{},"d":[],"e":true,"f":false,"g":null})",
      "  {\"a\" : \"\\ud83d\\ude00\" , \"n\":-0.125E+2 }  \n",
      "{\"deep\":" + std::string(300, '[') + std::string(300, ']') + "}",
      // Wrong where the part boundaries may fall: in a literal, a number, an escape, at the end.
      R"({"a":tru})",
      R"({"a":1.})",
      R"({"a":"\u12"})",
      R"({"a":1} x)",
      R"({"a":1)",
      "{\"a\":\"\x01\"}",
      R"({"a":1e400})",
      "",
      "   ",
      R"({"a":12)",
      R"({"a":"x"}   )",
      // Marked elements of large arrays on several levels, and spans among them.
      [] {
        std::string text = R"({"a":[)";
        for (int i = 0; i < 12000; ++i) text += i ? R"(,{"b":[1,[2]],"c":{}})" : R"({"b":[1]})";
        return text + "]}";
      }(),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    TextIndex whole;
    bool expected = CheckSpans(text, whole);
    for (unsigned seed = 1; seed <= 20; ++seed) {
      TextIndex index;
      auto result = CheckArriving(text, index, seed);
      if (text.empty()) {
        EXPECT_FALSE(result.has_value());  // nothing arrived: no check was made
        continue;
      }
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, expected);
      if (expected) {
        ASSERT_EQ(index.spans.size(), whole.spans.size());
        for (std::uint32_t i = 0; i < index.spans.size(); ++i) {
          EXPECT_EQ(index.spans[i], whole.spans[i]);
        }
        for (int level = 0; level < kMarkedLevels; ++level) {
          ASSERT_EQ(index.marks[level].size(), whole.marks[level].size());
          for (std::size_t i = 0; i < index.marks[level].size(); ++i) {
            EXPECT_EQ(index.marks[level][i].at, whole.marks[level][i].at);
            EXPECT_EQ(index.marks[level][i].span, whole.marks[level][i].span);
          }
        }
      }
    }
  }
}

TEST(ArrivingCheck, AbandonedOrNotEndedItGivesNoResult) {
  const std::string text = R"({"a":[1,2,3],"b":"long text)" + std::string(100000, 'x') + "\"}";
  {
    // Abandoned part way (the bytes are about to move): the thread has ended on return.
    ArrivingCheck check;
    check.Grew(std::string_view(text.data(), text.size() / 2));
    check.Abandon();
    check.Grew(text);  // after that, more bytes change nothing
    check.End();
    TextIndex index;
    EXPECT_FALSE(check.Result(index).has_value());
  }
  {
    // Never ended: its end stops it without waiting for bytes that will not come.
    ArrivingCheck check;
    check.Grew(std::string_view(text.data(), 10));
  }
}

}  // namespace
}  // namespace tarvaneapi::detail
