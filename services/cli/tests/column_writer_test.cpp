/*
 * Checks a column writer that turns tab-separated cells into space-padded columns, and the code
 * point count its widths rest on. One table of input and expected output is run three ways:
 * through the one-call function, through a single `Write`, and through one `Write` per byte, so
 * how the input is cut must not change the result. `Capture` and `Failing` stand in for the output
 * stream, the first recording what arrives, the second breaking after a set number of writes. A
 * `ColumnWriter` holds lines back until their widths are settled, so the tests call `Flush` before
 * they compare the complete text.
 */
#include "column_writer.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <string>
#include <vector>
#include "tarvaneapi/json.hpp"

namespace {

using tarvane::CodePointCount;
using tarvane::ColumnWriter;
using tarvane::WriteColumns;

// Keeps the joined text for comparing output and the separate writes for counting them. The
// function returned by `writer()` holds `this`, so the object must stay in place and outlive any
// writer built on it.
struct Capture {
  std::string text;
  std::vector<std::string> writes;
  tarvaneapi::Writer writer() {
    return [this](std::string_view bytes) -> std::expected<void, std::string> {
      writes.emplace_back(bytes);
      text.append(bytes);
      return {};
    };
  }
};

// A stream that takes `good` writes and fails every one after them.
struct Failing {
  int good = 0;
  // Counts the failing calls too, so a test can tell whether the writer tried the stream again
  // after an error.
  int calls = 0;
  std::string text;
  tarvaneapi::Writer writer() {
    return [this](std::string_view bytes) -> std::expected<void, std::string> {
      // The counter goes up before the result is chosen. With `good` at 1, the first call compares
      // 0 with 1 and succeeds, the second compares 1 with 1 and fails, leaving `calls` at 2.
      if (calls++ >= good) return std::unexpected("write /dev/stdout: broken pipe");
      text.append(bytes);
      return {};
    };
  }
};

// The name also becomes part of the generated test's name, so names must still differ once their
// punctuation and spaces are replaced by underscores.
struct AlignCase {
  const char* name;
  std::string in;
  std::string out;
};

// A cell is padded to the longest cell of its block plus two. In the second case `i-0a1b2c` has 8
// characters, so the column is 10 wide and `ID` is followed by 8 spaces. A block covers only
// neighbouring lines that have a tab after that column, which is why a line without tabs or an
// empty line lets the next lines start narrow again.
const AlignCase kAlignCases[] = {
    {"empty", "", ""},
    {"columns as wide as their longest cell plus two",
     "ID\tNAME\tSTATUS\tCREATED\ni-0a1b2c\tweb-1\trunning\t2025\n",
     "ID        NAME   STATUS   CREATED\ni-0a1b2c  web-1  running  2025\n"},
    {"empty cells take the minimum width of two", "\t\tx\n", "    x\n"},
    {"the last cell is never padded", "a\tb\nccc\td\n", "a    b\nccc  d\n"},
    {"trailing empty last cell leaves the padding", "abc\t\n", "abc  \n"},
    {"widths count code points, not bytes",
     "\xc3\xa9\xc3\xa9\xc3\xa9\tx\nabc\ty\n\xe6\x97\xa5\tz\n",
     "\xc3\xa9\xc3\xa9\xc3\xa9  x\nabc  y\n\xe6\x97\xa5    z\n"},
    {"a block ends at a line without a cell in that column", "a\tbbbbbb\tc\na\td\na\te\tf\n",
     "a  bbbbbb  c\na  d\na  e  f\n"},
    {"a later column starts its own block", "aaaa\tb\nc\td\te\n", "aaaa  b\nc     d  e\n"},
    {"a line without tabs splits the blocks", "aaaaaa\tb\nplain\nc\td\n",
     "aaaaaa  b\nplain\nc  d\n"},
    {"an empty line splits the blocks", "aaaaaa\tb\n\nc\td\n", "aaaaaa  b\n\nc  d\n"},
    {"a form feed splits the blocks and is written as a line feed", "aaaaaa\tb\fc\td\n",
     "aaaaaa  b\nc  d\n"},
    {"a vertical tab ends a cell like a tab", "a\vb\tc\nxxxx\ty\tz\n", "a     b  c\nxxxx  y  z\n"},
    {"a last line without a line feed is written without one", "a\tb\nccc\td", "a    b\nccc  d"},
    {"other control characters are plain text", "a\rb\x01\tc\n", "a\rb\x01  c\n"},
    {"long cells: control bytes, separators and letters at eight-byte offsets",
     "abcdefgh\x01ijklmnop\tabcdefgh\tz\nab\rcdefghijklmnopqrstu\txx\ty\n"
     "abcdefgh\xc3\xa9ijklmnop\tq\tr\n",
     "abcdefgh\x01ijklmnop       abcdefgh  z\nab\rcdefghijklmnopqrstu  xx        y\n"
     "abcdefgh\xc3\xa9ijklmnop       q         r\n"},
};

class ColumnWriterAlignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(ColumnWriterAlignment, AllAtOnce) {
  Capture sink;
  // There is no separate flush here: the function has to deliver held lines itself, including a
  // last line without a line feed.
  ASSERT_TRUE(WriteColumns(sink.writer(), GetParam().in).has_value());
  EXPECT_EQ(sink.text, GetParam().out);
}

TEST_P(ColumnWriterAlignment, InOneWrite) {
  Capture sink;
  ColumnWriter w(sink.writer());
  ASSERT_TRUE(w.Write(GetParam().in).has_value());
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(sink.text, GetParam().out);
}

// The same text given one byte at a time, which splits cells and UTF-8 sequences.
TEST_P(ColumnWriterAlignment, ByteByByte) {
  Capture sink;
  ColumnWriter w(sink.writer());
  // The view points at the loop variable, which is gone after each turn, so the writer has to copy
  // what it keeps.
  for (char c : GetParam().in) ASSERT_TRUE(w.Write(std::string_view(&c, 1)).has_value());
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(sink.text, GetParam().out);
}

// GoogleTest accepts only letters, digits and underscores in these names, so the other characters
// are replaced. The cast to `unsigned char` matters because `std::isalnum` is undefined for
// negative values.
INSTANTIATE_TEST_SUITE_P(Cases, ColumnWriterAlignment, ::testing::ValuesIn(kAlignCases),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

TEST(ColumnWriter, KeepsLinesUntilFlushUnlessALineHasNoTabOrAFormFeedArrives) {
  Capture sink;
  ColumnWriter w(sink.writer());
  // Both lines have a tab, so a later line could still widen the column and nothing may be written
  // yet.
  ASSERT_TRUE(w.Write("a\tb\nlonger\tc\n").has_value());
  EXPECT_EQ(sink.text, "");
  // A line without a tab closes the block. `longer` is 6 wide, plus two makes 8, so `a` gets 7
  // spaces.
  ASSERT_TRUE(w.Write("no tabs\n").has_value());
  EXPECT_EQ(sink.text, "a       b\nlonger  c\nno tabs\n");
  // The form feed ends the line and releases it at once, without a call to `Flush`.
  ASSERT_TRUE(w.Write("x\ty\f").has_value());
  EXPECT_EQ(sink.text, "a       b\nlonger  c\nno tabs\nx  y\n");
  ASSERT_TRUE(w.Write("z\tw\n").has_value());
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(sink.text, "a       b\nlonger  c\nno tabs\nx  y\nz  w\n");
}

// Each line comes out as 11 bytes, 220,000 in all. Fewer than ten writes means chunks of over
// 24,000 bytes on average, so a writer that passed on single cells or lines would fail here.
TEST(ColumnWriter, HandsLargeOutputOverInLargeChunks) {
  Capture sink;
  ColumnWriter w(sink.writer());
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(w.Write("id-" + std::to_string(i % 10) + "\tname\n").has_value());
    expected += "id-" + std::to_string(i % 10) + "  name\n";
  }
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(sink.text, expected);
  EXPECT_LT(sink.writes.size(), 10u);
}

// The tabbed lines are all held, so each `Write` succeeds and the error first shows in `Flush`.
// The 180,000 bytes of output must need more than one chunk: if everything went out in a single
// write, `good = 1` would let it pass.
TEST(ColumnWriter, FirstFailingWriteStopsAndIsReturned) {
  Failing sink{.good = 1};
  ColumnWriter w(sink.writer());
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(w.Write("abc\tdef\n").has_value());
    expected += "abc  def\n";
  }
  auto flushed = w.Flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(sink.calls, 2);  // one that worked, one that failed, none after
  EXPECT_FALSE(sink.text.empty());
  // What got through before the failure must be an unbroken start of the expected output.
  EXPECT_EQ(expected.substr(0, sink.text.size()), sink.text);

  // The failure stays: nothing more is written.
  EXPECT_EQ(w.Write("x\n").error(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(w.Flush().error(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(sink.calls, 2);
}

TEST(ColumnWriter, FailureOfAnEarlyWriteIsReturnedByTheFlush) {
  Failing sink{.good = 0};
  ColumnWriter w(sink.writer());
  // The line without tabs forces output during this `Write`, so the failure appears here already.
  // The later calls repeat the error without reaching the stream, which keeps `calls` at 1.
  EXPECT_FALSE(w.Write("a\tb\nno tabs\n").has_value());
  EXPECT_FALSE(w.Write("c\td\n").has_value());
  auto flushed = w.Flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(sink.calls, 1);
}

// A well-formed sequence counts once, while each byte of a malformed one counts by itself. The
// last text has 8 + 1 + 8 + 1 + 7 = 25 code points in 26 bytes. It is split into several literals
// because a hex escape would otherwise take in the letters `a` to `f` that follow it.
TEST(CodePointCount, CountsEachMalformedByteAsOne) {
  struct {
    std::string text;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9", 1},                  // two-byte letter
      {"\xe6\x97\xa5\xe6\x9c\xac", 2},  // two three-byte characters
      {"\xf0\x9f\x98\x80", 1},          // four-byte character
      {"\xff", 1},
      {"\x80\x80", 2},          // continuation bytes alone
      {"\xe6\x97", 2},          // cut short
      {"\xe6\x97x", 3},         // cut short before ASCII
      {"\xc0\xaf", 2},          // overlong
      {"\xed\xa0\x80", 3},      // surrogate
      {"\xf4\x90\x80\x80", 4},  // beyond U+10FFFF
      {"abcdefgh\xc3\xa9"
       "abcdefgh\xff"
       "abcdefg",
       25},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePointCount(c.text), c.count) << c.text;
}

}  // namespace
