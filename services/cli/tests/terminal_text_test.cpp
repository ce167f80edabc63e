#include "terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {
namespace {

std::string Visible(std::string_view text) {
  TerminalText filter;
  std::string out;
  filter.Write(text, out);
  filter.Finish(out);
  return out;
}

TEST(TerminalText, WritesEachControlVisibly) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      // What a table, a document or an error text needs stays.
      {"a\tb\nc d", "a\tb\nc d"},
      {"é 日本 😀 \u00a0\u200d\u2028\u2065\u202f\u206a",
       "é 日本 😀 \u00a0\u200d\u2028\u2065\u202f\u206a"},
      // C0 controls and DEL.
      {std::string("\0", 1), "\\x00"},
      {"\x1b[2J", "\\x1b[2J"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"failed\rsucceeded\b", "failed\\x0dsucceeded\\x08"},
      {"\x0b\x0c\x1f", "\\x0b\\x0c\\x1f"},
      {"\x7f", "\\u007f"},
      // C1 controls.
      {"\u0080\u009b2J\u009f", "\\u0080\\u009b2J\\u009f"},
      // Bidirectional controls.
      {"\u061c\u200e\u200f", "\\u061c\\u200e\\u200f"},
      {"\u202a\u202b\u202c\u202d\u202e", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      // Bytes outside valid UTF-8, among them the one-byte CSI.
      {"\x9b"
       "2J",
       "\\x9b2J"},
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xe2\x80"
       "A",
       "\\xe2\\x80A"},               // cut short
      {"x\xe2\x80", "x\\xe2\\x80"},  // cut short by the end of the output
      {"\xff", "\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(Visible(c.text), c.shown) << c.text;
}

TEST(TerminalText, GivesTheSameOutputWhereverTheTextIsSplit) {
  const std::string text =
      "ok \x1b[31m\xc2\x9b\xe2\x80\xae\xf0\x9f\x98\x80\xe2\x80"
      "é\r\n";
  const std::string whole = Visible(text);
  EXPECT_EQ(whole, "ok \\x1b[31m\\u009b\\u202e😀\\xe2\\x80é\\x0d\n");
  for (std::size_t first = 0; first <= text.size(); ++first) {
    for (std::size_t second = first; second <= text.size(); ++second) {
      TerminalText filter;
      std::string out;
      filter.Write(std::string_view(text).substr(0, first), out);
      filter.Write(std::string_view(text).substr(first, second - first), out);
      filter.Write(std::string_view(text).substr(second), out);
      filter.Finish(out);
      EXPECT_EQ(out, whole) << "split at " << first << " and " << second;
    }
  }
}

TEST(TerminalText, HoldsBackOnlyAnUnfinishedCharacter) {
  TerminalText filter;
  std::string out;
  filter.Write("ab\xe2\x80", out);
  EXPECT_EQ(out, "ab");
  filter.Write("\xae", out);
  EXPECT_EQ(out, "ab\\u202e");
  filter.Finish(out);
  EXPECT_EQ(out, "ab\\u202e");
}

// A JSON document stays a JSON document with the same value: the writer escapes C0 controls
// itself, and every other escape of the filter is also a JSON escape.
TEST(TerminalText, KeepsAJSONDocumentValidWithTheSameValue) {
  auto original =
      tarvaneapi::ReadValue("{\"name\":\"a\\u001b[2J\x7f\u009b\u202e\u2066z\\r\\b\xff\"}");
  ASSERT_TRUE(original);
  std::string shown = Visible(tarvaneapi::DocumentJSON(*original));
  EXPECT_EQ(shown, "{\n  \"name\": \"a\\u001b[2J\\u007f\\u009b\\u202e\\u2066z\\r\\b\uFFFD\"\n}\n");
  auto again = tarvaneapi::ReadValue(shown);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *original);
}

TEST(ErrorReport, CutsLongTextsOnlyOnATerminal) {
  const std::string limit(kTerminalErrorBytes, 'x');
  EXPECT_EQ(ErrorReport("404 Not Found: ", true), "Error: 404 Not Found: \n");
  EXPECT_EQ(ErrorReport(limit, true), "Error: " + limit + "\n");
  EXPECT_EQ(ErrorReport(limit + "yz", true), "Error: " + limit + "\n... 2 more bytes left out\n");
  EXPECT_EQ(ErrorReport(limit + "yz", false), "Error: " + limit + "yz\n");

  // A character that the limit would split is left out whole.
  const std::string head(kTerminalErrorBytes - 2, 'x');
  EXPECT_EQ(ErrorReport(head + "\u202e!", true),
            "Error: " + head + "\n... 4 more bytes left out\n");
  const std::string big(64 << 20, '<');
  EXPECT_EQ(ErrorReport(big, true).size(),
            7 + kTerminalErrorBytes + std::string("\n... 67104768 more bytes left out\n").size());
}

}  // namespace
}  // namespace tarvane
