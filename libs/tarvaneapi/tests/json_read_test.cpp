// Reading JSON text: well-formedness, nesting, texts, numbers, keys, the conformance corpus,
// and reading while the bytes already read are let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "byte_buffer.hpp"
#include "json_read.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

// One flag serves both the syntax check and the full read, so no case may hold a number beyond the
// double range: such a text is well-formed and still fails to read.
struct WellFormedCase {
  std::string text;
  bool wellFormed;
};

TEST(ValueRead, WellFormedness) {
  const WellFormedCase cases[] = {
      {"{}", true},
      {" \t\r\n[1, -0.5e+3, \"x\", true, false, null, {\"a\": {}}] \n", true},
      {"\"raw \x01 byte\"", false},
      {"\"\xff\xfe bytes above 0x80 are not checked here\"", true},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00aF\"", true},
      {"\"\\x\"", false},
      {"\"\\u12G4\"", false},
      {"\"\\u123\"", false},
      {"\"unterminated", false},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} {}", false},
      {"{}x", false},
      {"\f1", false},
      {"1\v", false},
      {"+1", false},
      {"01", false},
      {"-", false},
      {"-01", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"1e+", false},
      {"1E-07", true},
      {"NaN", false},
      {"-Infinity", false},
      {"TRUE", false},
      {"nul", false},
      {"[1,]", false},
      {"[,1]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1:1}", false},
      {"{\"a\":1]", false},
      {"[1}", false},
      {"[", false},
      {std::string("\"nul\0inside\"", 12), false},
      {"\"\x1f\"", false},
      {std::string("1\0", 2), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWellFormed(c.text), c.wellFormed) << c.text;
    EXPECT_EQ(ReadValue(c.text).has_value(), c.wellFormed) << c.text;
  }
}

// Wraps the inner text in the given number of opening and closing pieces: depth 2 with "[", "1"
// and "]" gives "[[1]]".
std::string Nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(ValueRead, NestingUpToTenThousandLevels) {
  // Arrays alone, and objects and arrays in turn (two levels per step).
  const std::pair<std::string_view, std::string_view> shapes[] = {{"[", "]"}, {"{\"k\":[", "]}"}};
  for (const auto& [open, close] : shapes) {
    // A step is one level for the array shape and two for the mixed one, so 10000 and 5000 steps
    // both reach 10000 levels. The "[1]" inside the second text adds level 10001, which has to be
    // refused.
    int steps = open.size() == 1 ? 10000 : 5000;
    std::string deepest = Nested(steps, open, "1", close);
    std::string tooDeep = Nested(steps, open, "[1]", close);
    EXPECT_TRUE(IsWellFormed(deepest));
    EXPECT_FALSE(IsWellFormed(tooDeep));
    EXPECT_FALSE(ReadValue(tooDeep).has_value());

    // The deepest accepted value survives every operation that walks it.
    auto value = ReadValue(deepest);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(CompactJSON(*value), deepest);
    Object holder;
    holder.Set("deep", *value);  // copied into storage of the holder's own
    Value copy = holder.Get("deep");
    EXPECT_EQ(copy, *value);
    // Each array level renders as two brackets, and each object with its array as the nine
    // characters of "map[k:[]]". The final 1 is the digit in the middle, so the sizes are 20001
    // and 45001.
    std::size_t perStep = open.size() == 1 ? 2 : std::string_view("map[k:[]]").size();
    EXPECT_EQ(Render(copy).size(), static_cast<std::size_t>(steps) * perStep + 1);
    // The document form of such a tree is 200 MB of indentation; look at it as it goes out.
    std::size_t lines = 0, spaces = 0, indentOfOne = 0;
    // The counters live outside the lambda, so a run of spaces split between two pieces is still
    // counted whole. Any other character resets the run, which leaves exactly the indentation of
    // the line when the digit 1 arrives.
    Writer inspect = [&](std::string_view piece) -> std::expected<void, std::string> {
      for (char c : piece) {
        if (c == ' ') {
          ++spaces;
          continue;
        }
        if (c == '1') indentOfOne = spaces;
        lines += c == '\n';
        spaces = 0;
      }
      return {};
    };
    EXPECT_TRUE(WriteDocument(inspect, copy).has_value());
    // Each of the 10000 containers takes one line to open and one to close, and the number has a
    // line of its own: 20001 line ends, with two spaces of indentation per level before the
    // number.
    EXPECT_EQ(lines, 2u * 10000 + 1);
    EXPECT_EQ(indentOfOne, 2u * 10000);
  }
}

TEST(ValueRead, UnclosedDeepTextIsRejectedWithoutCrashing) {
  // A reader that went down one call per bracket without a limit could exhaust the stack here. The
  // second text closes every object properly, so its depth alone is the reason to refuse it.
  EXPECT_FALSE(IsWellFormed(std::string(1'000'000, '[')));
  EXPECT_FALSE(IsWellFormed(Nested(200'000, "{\"a\":", "1", "}")));
}

// The JSON text with its quotes, and the UTF-8 bytes that AsText must give for it.
struct TextCase {
  std::string json;
  std::string text;
};

TEST(ValueRead, StringsResolveEscapesAndRepairEncoding) {
  // The UTF-8 form of U+FFFD, the replacement character that stands in for whatever cannot be
  // decoded.
  const std::string fffd = "\xEF\xBF\xBD";
  const TextCase cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},  // a surrogate pair
      {R"("\uD834")", fffd},                      // lone high surrogate
      {R"("\uDD1E\uD834")", fffd + fffd},         // inverted pair
      {R"("\uD834x")", fffd + "x"},
      {R"("\uD834\u0041")", fffd + "A"},  // mismatched second escape
      {R"("\uD800\uD834\uDD1E")", fffd + "\xF0\x9D\x84\x9E"},
      {R"("\uD834\n")", fffd + "\n"},
      {"\"\xC3\x28\"", fffd + "("},                         // truncated two-byte sequence
      {"\"\xE2\x82\"", fffd + fffd},                        // each byte of a truncated one
      {"\"\xC0\xAF\"", fffd + fffd},                        // overlong
      {"\"\xED\xA0\x80\"", fffd + fffd + fffd},             // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\"\xFF\"", fffd},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8\"", "\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8"},
  };
  for (const auto& c : cases) {
    auto value = ReadValue(c.json);
    ASSERT_TRUE(value.has_value()) << c.json;
    EXPECT_EQ(value->AsText(), c.text) << c.json;
  }
  // Keys go through the same repair as values, so a stray byte in a key becomes the replacement
  // character too.
  auto object = ReadObject("{\"k\xFF\":1}");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->Entries().at(0).first, "k" + fffd);
}

TEST(ValueRead, NumbersAreCorrectlyRounded) {
  // 9007199254740993 is 2^53 + 1, midway between two doubles, and rounds to the even one,
  // 9007199254740992. Exponents far below the range give zero rather than an error.
  const std::pair<const char*, double> cases[] = {
      {"0", 0.0},
      {"-12", -12.0},
      {"2.5", 2.5},
      {"0.1", 0.1},
      {"1E2", 100.0},
      {"9007199254740993", 9007199254740992.0},
      {"12345678901234567890", 12345678901234567168.0},
      {"-123123123123123123123123123123", -1.2312312312312312e29},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"123.456e-789", 0.0},
      {"123e-10000000", 0.0},
      {"0e99999999999", 0.0},
  };
  for (const auto& [text, expected] : cases) {
    auto value = ReadValue(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(value->AsNumber(), expected) << text;
  }
  // Negative zero compares equal to zero, so the sign bit has to be looked at directly. A number
  // too small for a double, such as -1e-400, keeps its sign as well.
  for (const char* text : {"-0", "-1e-400", "-0.0", "-0.000"}) {
    auto value = ReadValue(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::signbit(value->AsNumber())) << text;
  }

  // Decimal fractions of every length around the 15 digits that are read by one division
  // agree with the standard conversion to the last bit.
  std::mt19937_64 random(7);
  // The generator has a fixed seed, so a failure comes back with the same texts on the next run.
  // Odd rounds are negative.
  for (int i = 0; i < 200000; ++i) {
    std::string text = i % 2 ? "-" : "";
    int whole = static_cast<int>(random() % 17);
    int places = 1 + static_cast<int>(random() % 17);
    // A whole part of length 0 is written as a single 0, and any other starts with 1 to 9, because
    // JSON allows no leading zero. With 1 to 17 places after the point, the texts fall on both
    // sides of 15 digits.
    text += whole == 0 ? "0" : std::to_string(1 + random() % 9);
    for (int d = 1; d < whole; ++d) text += static_cast<char>('0' + random() % 10);
    text += '.';
    for (int d = 0; d < places; ++d) text += static_cast<char>('0' + random() % 10);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    auto value = ReadValue(text);
    ASSERT_TRUE(value.has_value()) << text;
    // Comparing the bits is stricter than comparing the numbers: it also tells -0.0 from 0.0, and
    // the loop can produce a text such as "-0.0".
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value->AsNumber()),
              std::bit_cast<std::uint64_t>(expected))
        << text;
  }

  // 1.7976931348623159e308 lies just far enough above the largest double to round to infinity.
  // 0.00001e400 is 1e395, so the small leading digits do not bring it back into range.
  for (const char* text : {"1e400", "-1e400", "1.7976931348623159e308", "[1e309]",
                           "{\"a\":123123e100000}", "0.00001e400"}) {
    EXPECT_TRUE(IsWellFormed(text)) << text;
    auto value = ReadValue(text);
    ASSERT_FALSE(value.has_value()) << text;
    // Told apart from a malformed text.
    EXPECT_EQ(value.error(), "number out of range") << text;
  }
}

TEST(ValueRead, DuplicateKeysKeepTheLastValue) {
  auto small = ReadObject(R"({"b":1,"a":2,"b":3,"c":{"x":1,"x":null}})");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(CompactJSON(*small), R"({"a":2,"b":3,"c":{"x":null}})");

  // Enough keys to take the other sorting path.
  std::string text = "{";
  // Counting down from 40 with the remainder by 30 gives the 30 keys k0 to k29. Those from k1 to
  // k10 come twice, first with 31 to 40 and then with 1 to 10, and the smaller, later number must
  // stay. The line after the loop gives k7 a third value.
  for (int i = 40; i > 0; --i) {
    text += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
  }
  text += "\"k7\":\"last\"}";
  auto large = ReadObject(text);
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->size(), 30u);
  EXPECT_EQ(Str(*large, "k7"), "last");
  EXPECT_EQ(Str(*large, "k1"), "1");    // 31 came before 1
  EXPECT_EQ(Str(*large, "k10"), "10");  // 40 came before 10
  EXPECT_EQ(Str(*large, "k29"), "29");
  const auto& entries = large->Entries();
  // The order is by the bytes of the key, so k10 stands before k2. A strict comparison is what
  // std::is_sorted requires.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
}

TEST(ValueRead, ReadObject) {
  // A null is accepted where an object is expected, but it reads as an absent object, which is
  // written back as null and differs from an empty one.
  auto absent = ReadObject(" null ");
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->IsAbsent());
  EXPECT_EQ(DocumentJSON(Value(*absent)), "null\n");

  auto empty = ReadObject("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->IsAbsent());
  EXPECT_NE(*empty, *absent);

  auto object = ReadObject(R"({"a":[1,{"b":"c"}]})");
  ASSERT_TRUE(object.has_value());
  // Str gives a container in its rendered form, with map[...] for an object, and not as JSON.
  EXPECT_EQ(Str(*object, "a"), "[1 map[b:c]]");

  // Covers the three ways to fail: a well-formed value that is neither an object nor null, a
  // malformed text, and an object holding a number out of range.
  for (const char* text : {"[1,2]", "\"x\"", "3", "true", "{", "nul", "{\"a\":1e999}"}) {
    EXPECT_FALSE(ReadObject(text).has_value()) << text;
  }
}

// Binary mode keeps line ends and stray bytes as they are stored on every system. A file that
// cannot be opened comes back as empty text.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The public conformance corpus: y_ files must be accepted, n_ files rejected. The i_ files are
// decided by the rules: syntax only (bytes of 0x80 and above are not checked, a byte-order mark
// or UTF-16 text is malformed), and reading fails on numbers beyond the double range.
TEST(ValueRead, ConformanceCorpus) {
  // Two flags are needed because syntax and reading can differ: a huge exponent is well-formed but
  // does not read, so it is listed as true and false.
  struct Expected {
    bool wellFormed;
    bool reads;
  };
  const std::map<std::string, Expected> undecided = {
      {"i_number_double_huge_neg_exp.json", {true, true}},
      {"i_number_huge_exp.json", {true, false}},
      {"i_number_neg_int_huge_exp.json", {true, false}},
      {"i_number_pos_double_huge_exp.json", {true, false}},
      {"i_number_real_neg_overflow.json", {true, false}},
      {"i_number_real_pos_overflow.json", {true, false}},
      {"i_number_real_underflow.json", {true, true}},
      {"i_number_too_big_neg_int.json", {true, true}},
      {"i_number_too_big_pos_int.json", {true, true}},
      {"i_number_very_big_negative_int.json", {true, true}},
      {"i_object_key_lone_2nd_surrogate.json", {true, true}},
      {"i_string_1st_surrogate_but_2nd_missing.json", {true, true}},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", {true, true}},
      {"i_string_UTF-16LE_with_BOM.json", {false, false}},
      {"i_string_UTF-8_invalid_sequence.json", {true, true}},
      {"i_string_UTF8_surrogate_U+D800.json", {true, true}},
      {"i_string_incomplete_surrogate_and_escape_valid.json", {true, true}},
      {"i_string_incomplete_surrogate_pair.json", {true, true}},
      {"i_string_incomplete_surrogates_escape_valid.json", {true, true}},
      {"i_string_invalid_lonely_surrogate.json", {true, true}},
      {"i_string_invalid_surrogate.json", {true, true}},
      {"i_string_invalid_utf-8.json", {true, true}},
      {"i_string_inverted_surrogates_U+1D11E.json", {true, true}},
      {"i_string_iso_latin_1.json", {true, true}},
      {"i_string_lone_second_surrogate.json", {true, true}},
      {"i_string_lone_utf8_continuation_byte.json", {true, true}},
      {"i_string_not_in_unicode_range.json", {true, true}},
      {"i_string_overlong_sequence_2_bytes.json", {true, true}},
      {"i_string_overlong_sequence_6_bytes.json", {true, true}},
      {"i_string_overlong_sequence_6_bytes_null.json", {true, true}},
      {"i_string_truncated-utf-8.json", {true, true}},
      {"i_string_utf16BE_no_BOM.json", {false, false}},
      {"i_string_utf16LE_no_BOM.json", {false, false}},
      {"i_structure_500_nested_arrays.json", {true, true}},
      {"i_structure_UTF-8_BOM_empty_object.json", {false, false}},
  };
  std::filesystem::path dir =
      std::filesystem::path(TARVANE_TESTDATA_DIR) / "JSONTestSuite" / "test_parsing";
  int accepted = 0, rejected = 0, decided = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::string name = file.path().filename().string();
    std::string text = ReadFile(file.path());
    Expected expected{};
    if (name.starts_with("y_")) {
      expected = {true, true};
      ++accepted;
    } else if (name.starts_with("n_")) {
      expected = {false, false};
      ++rejected;
    } else {
      auto it = undecided.find(name);
      // A file that has neither prefix and no entry in the table ends the test, so a new corpus
      // file cannot go by without a decision.
      ASSERT_NE(it, undecided.end()) << "no expected answer for " << name;
      expected = it->second;
      ++decided;
    }
    EXPECT_EQ(IsWellFormed(text), expected.wellFormed) << name;
    auto value = ReadValue(text);
    EXPECT_EQ(value.has_value(), expected.reads) << name;
    // Whatever reads must survive a round trip: its compact form reads again and gives an equal
    // value, also where the first reading repaired texts.
    if (value) {
      auto again = ReadValue(CompactJSON(*value));
      ASSERT_TRUE(again.has_value()) << name;
      EXPECT_EQ(*again, *value) << name;
    }
  }
  // Without these counts an empty directory would pass. File names are unique, so the last count
  // also shows that each entry of the table was met.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
  EXPECT_EQ(decided, static_cast<int>(undecided.size()));
}

// Reading an answer while its bytes are let go: the reader reports only bytes it is done with,
// and only once the whole text is known to read, so a caller that drops them still has every
// byte of a text that fails.

std::string Listing(std::size_t size) {
  // Builds an object with one long list, adding items until the text has reached the wanted size,
  // so the result is a little longer. Item 0 has the id "i-0" and the number 0.5. The raw strings
  // leave the escapes in the JSON, so the reader has texts to resolve as well as plain ones.
  std::string text = R"({"items":[)";
  for (int i = 0; text.size() < size; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"i-)" + std::to_string(i) + R"(","note":"a\"b\u00e9 é","n":)" +
            std::to_string(i) + R"(.5,"ok":true,"tags":[null,{}]})";
  }
  return text + "]}";
}

TEST(ReadConsuming, DroppedBytesLeaveTheValueWhole) {
  // The original text stays apart from the buffer, because the buffer loses its front during the
  // read and the comparison below needs every byte.
  const std::string text = Listing(13 << 20);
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
  // At least two reports show that bytes are let go in stages. Each must be greater than the one
  // before, and the last must stay short of the full length.
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i], reports[i - 1]);
  EXPECT_LT(reports.back(), text.size());
}

TEST(ReadConsuming, ReportsNothingForATextThatDoesNotRead) {
  // Cutting the closing brace lets a further member follow the long list, so the fault comes only
  // after about 9 MiB of good text. A reader that reported as it went along would be caught by the
  // count of zero.
  const std::string good = Listing(9 << 20);
  const std::string cases[] = {
      good.substr(0, good.size() - 1) + R"(,"n":1e400})",   // beyond the largest double
      good.substr(0, good.size() - 1) + R"(,"n":-2e308})",  // likewise, negative
      good.substr(0, good.size() - 1) + R"(,"n":tru})",     // malformed at the end
      "[" + good + "]",                                     // not an object
  };
  for (const std::string& text : cases) {
    int reports = 0;
    auto read = detail::ReadObjectConsuming(text, [&](std::size_t) { ++reports; });
    // Only the last 20 bytes are printed, which is where the first three cases differ; the whole
    // text would flood the output.
    EXPECT_FALSE(read) << text.substr(text.size() - 20);
    EXPECT_EQ(reports, 0) << text.substr(text.size() - 20);
  }
  // Tiny beyond-range forms are still well-formed, and tiny ones read as zero.
  EXPECT_TRUE(IsWellFormed("[1e400]"));
  // Too small is not an error while too large is: 1e-400 rounds to zero and reads, where 1e400
  // only passes the syntax check.
  EXPECT_EQ(Str(*ReadObject(R"({"n":1e-400})"), "n"), "0");
}

}  // namespace
}  // namespace tarvaneapi
