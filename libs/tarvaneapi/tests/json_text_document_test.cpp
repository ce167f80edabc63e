#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "large_document.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

// What WriteDocumentOfText wrote (its pieces recorded in `written`), or its error; "(left)"
// when it left the text.
std::string OfText(std::string_view text, Pieces* written = nullptr) {
  Pieces local;
  Pieces& into = written != nullptr ? *written : local;
  auto result = WriteDocumentOfText(into.Recorder(), text);
  if (!result) return std::string("error: ").append(result.error());
  if (!*result) return into.joined.empty() ? "(left)" : "(left after writing)";
  return into.joined;
}

// The document form through the value: what the straight path must equal.
std::string OfValue(std::string_view text) {
  auto object = ReadObject(text);
  if (!object || text.find_first_not_of(" \t\n\r") == std::string_view::npos ||
      text[text.find_first_not_of(" \t\n\r")] != '{')
    return "(left)";
  return DocumentJSON(Value(*object));
}

// An object of n members, a third of their keys distinct and the others repeating and differing
// in the ways that order them.
std::string ManyMembers(int n) {
  const char* const keys[] = {R"("a")",           R"("a!")",        R"("a ")", R"("\u0061")",
                              R"("ab")",          R"("b")",         R"("é")",  R"("\u00e9")",
                              R"("a\"b")",        R"("")",          R"("zz")", "\"\xff\"",
                              R"("abcdefghijk")", R"("abcdefghij")"};
  const char* const values[] = {
      "1", R"("t")", "[]", "{}", R"([1,{"x":[2]}])", R"({"y":{"z":3}})", "null", "1e3"};
  std::string text = "{";
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    if (i % 3 == 0) {
      text += "\"k" + std::to_string(i) + "\"";
    } else {
      text += keys[(i * 7) % std::size(keys)];
    }
    text += ':';
    text += values[i % std::size(values)];
  }
  return text + "}";
}

TEST(DocumentOfText, EqualsTheDocumentOfTheValueRead) {
  // `members` among 31 more, so that the object is kept as one of many members.
  auto amongMany = [](std::string members) {
    for (int i = 0; i < 31; ++i) members += ",\"f" + std::to_string(i) + "\":0";
    return "{" + members + "}";
  };
  const std::string cases[] = {
      R"({})",
      R"( { "b" : 1 , "a" : [ ] , "c" : { } } )",
      R"({"z":{"y":[1,[2,[3,{}]],{"b":null,"a":true}],"x":false},"a":"\"\\\/\b\f\n\r\t"})",
      // Equal keys: the last one read stays, also when the values differ in kind and size.
      R"({"a":1,"b":2,"a":{"deep":[1,2,3]},"b":"two","a":[]})",
      R"({"a":1,"\u0061":2})",
      R"({"k":{"x":1,"x":2,"x":3}})",
      // Keys and texts that the reader changes: escapes, surrogates, invalid UTF-8, "<>&".
      "{\"\\u00e9t\\u00e9\":\"\\ud83d\\ude00 \\ud800 \\udc00x "
      "\\u2028\",\"\xff\":\"a\xc0\x80z\",\"\xed\xa0\x80\":1}",
      R"({"html":"<b>&amp;</b>","ctl":"\u0001\u001f","e\u0301":"\u00e9"})",
      // Numbers in every form the reader takes.
      R"({"n":[0,-0,1,-1,123456789012345678,1.5,-2.25,1e3,1E-7,2.5e+10,1e-400,-1e-400,0.1,
            123456789.123456789,9007199254740993,1.7976931348623157e308,5e-324]})",
      // Numbers around the forms the writer copies as they stand.
      R"({"n":[0.000001,0.0000001,-0.000001,0.0000012345,0.00001234567890123,123456789012345,
            1234567890123456,-999999999999999,0.123456789012345,0.1234567890123456,1.5000,
            10.25,100,0.5,-0.5,12345678901234.5,1234567890123.45,99999999999999.99]})",
      "{\"a\":[ \"\" , \"x\" ,\t{\n}\r,[ ]],\"b\":\"\"}",
      // Nesting as deep as the reader takes.
      std::string("{\"d\":").append(9999, '[').append(9999, ']').append("}"),
      // Keys that sort by byte, longer than eight bytes, sharing prefixes.
      R"({"abcdefghij2":1,"abcdefghij1":2,"abcdefgh":3,"abc":4,"ab":5,"":6,"\u0000":7})",
      // Objects of many members, around the count where they are kept another way: keys
      // repeated, escaped, not ASCII, prefixes of one another, with spaces and "!" (which
      // order before the quote), values of every kind.
      // Equal keys of which one is escaped, in an object of many members: the last one read
      // stays, whichever it is.
      amongMany(R"("\u0061":1,"a":2)"),
      amongMany(R"("a":1,"\u0061":2)"),
      amongMany(R"("a\/b":1,"a/b":2,"a\/b":3)"),
      ManyMembers(31),
      ManyMembers(32),
      ManyMembers(33),
      ManyMembers(500),
      R"({"m":)" + ManyMembers(100) + R"(,"n":[)" + ManyMembers(40) + "," + ManyMembers(40) + "]}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 200));
    std::string expected = OfValue(text);
    ASSERT_NE(expected, "(left)");
    EXPECT_EQ(OfText(text), expected);
  }
}

TEST(DocumentOfText, LeavesWhatIsNotAWellFormedObject) {
  const std::string cases[] = {
      "",
      "   ",
      "null",
      "[]",
      "[{}]",
      "\"x\"",
      "1",
      "true",
      "{",
      "{}}",
      "{} x",
      "{,}",
      R"({"a":1,})",
      "{\"a\"}",
      "{a:1}",
      R"({"a":01})",
      R"({"a":1e400})",
      R"({"a":"\x"})",
      "{\"a\":\"\x01\"}",
      std::string("{\"d\":").append(10000, '[').append(10000, ']').append("}"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 100));
    EXPECT_EQ(OfText(text), "(left)");
  }
}

// Random objects: nested containers, repeated and escaped keys, texts and numbers of every form.
class RandomJSON {
 public:
  explicit RandomJSON(unsigned seed) : random_(seed) {}
  std::string Object(int depth) {
    std::string out = "{";
    int n = Pick(depth > 4 ? 2 : 6);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ",";
      out.append(Space()).append(Text(true)).append(Space()).append(":");
      out.append(Space()).append(Any(depth + 1)).append(Space());
    }
    return out.append("}");
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n)(random_); }
  std::string Space() {
    static const char* kSpaces[] = {"", "", "", " ", "\n  ", "\t"};
    return kSpaces[Pick(5)];
  }
  std::string Any(int depth) {
    switch (Pick(depth > 5 ? 4 : 6)) {
      case 0:
        return Text(false);
      case 1:
        return Number();
      case 2:
        return Pick(2) == 0 ? "null" : Pick(1) == 0 ? "true" : "false";
      case 3:
      case 4:
        return Text(false);
      case 5:
        return Object(depth);
      default: {
        std::string out = "[";
        int n = Pick(4);
        for (int i = 0; i < n; ++i)
          out.append(i > 0 ? "," : "").append(Space()).append(Any(depth + 1));
        return out.append("]");
      }
    }
  }
  std::string Text(bool key) {
    static const char* kParts[] = {
        "a",       "b",        "id",   "name", "\\u0061", "\\n",        "\\\"", "\\ud83d\\ude00",
        "\\udc00", "\xc3\xa9", "\xff", "<",    "\\u0000", "zzzzzzzzzz", ""};
    std::string out = "\"";
    int n = Pick(key ? 2 : 4);
    for (int i = 0; i < n; ++i) out += kParts[Pick(14)];
    return out.append("\"");
  }
  std::string Number() {
    static const char* kNumbers[] = {"0",
                                     "-0",
                                     "7",
                                     "-12",
                                     "3.25",
                                     "1e2",
                                     "1.5E-3",
                                     "-0.0",
                                     "12345678901234567890",
                                     "0.30000000000000004",
                                     "4e-320"};
    if (Pick(1) == 0) return kNumbers[Pick(10)];
    // A decimal of random length: a sign, a whole part, zeros and digits after the point.
    std::string out = Pick(3) == 0 ? "-" : "";
    out += Pick(2) == 0 ? "0" : Digits(1 + Pick(17), true);
    if (Pick(3) > 0)
      out.append(".")
          .append(Pick(2) == 0 ? std::string(Pick(8), '0') : "")
          .append(Digits(1 + Pick(17), false));
    if (Pick(5) == 0) out.append("e").append(std::to_string(Pick(40) - 20));
    return out;
  }
  std::string Digits(int n, bool leading) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += static_cast<char>('0' + (i == 0 && leading ? 1 + Pick(8) : Pick(9)));
    return out;
  }

  std::mt19937 random_;
};

TEST(DocumentOfText, RandomObjectsComeOutAsTheirValues) {
  RandomJSON random(20261217);
  for (int i = 0; i < 5000; ++i) {
    std::string text = random.Object(0);
    SCOPED_TRACE(text);
    ASSERT_EQ(OfText(text), OfValue(text));
  }
}

// Answers of a few MiB of every shape, large enough that an array of most of them is written by
// two threads from marked elements.
TEST(DocumentOfText, LargeAnswersOfEveryShapeComeOutAsTheirValues) {
  auto repeated = [](std::string head, const std::string& unit, const std::string& tail) {
    for (std::size_t i = 0; head.size() < (std::size_t{3} << 20); ++i)
      head += (i ? "," : "") + unit;
    return head + tail;
  };
  std::string deep = std::string(20, '[') + "1" + std::string(20, ']');
  std::string nested;
  for (int i = 0; i < 20; ++i) nested += R"({"a":)";
  nested += "0" + std::string(20, '}');
  std::string many = "{";
  for (int i = 0; i < 200000; ++i)
    many +=
        (i ? ",\"k" : "\"k") + std::to_string(i * 7919 % 200000) + "\":" + std::to_string(i % 3);
  many += "}";
  // Keys written plainly, with an escape that reads as the plain one, or with one that reads as
  // another; a key comes back with another value and another form, and the last one read stays.
  std::string escaped = "{";
  const char* const forms[] = {"\"k", "\"\\u006b", "\"k\\u00e9"};
  for (int i = 0; i < 200000; ++i) {
    if (i > 0) escaped += ',';
    escaped.append(forms[i % 3]).append(std::to_string(i * 7919 % 100000));
    escaped.append("\":").append(std::to_string(i % 7));
  }
  escaped += "}";
  const std::string cases[] = {
      repeated(R"({"items":[)", "0", "]}"),
      repeated(R"({"items":[)", "[],{}, [ ] ,{ }", "]}"),
      repeated(R"({"items":[)", '"' + std::string(3000, 'x') + '"', "]}"),
      repeated(R"({"items":[)", deep, R"(],"z":1})"),
      repeated(R"({"a":{"b":[{"c":[)", nested, "]}]}}"),
      repeated(R"({"items":[)", R"({"a":1,"b":[1,{"c":[]}],"d":{"e":{}}})", R"(],"a":[1]})"),
      repeated(R"({"x":[[[[[[[[)", "1", "]]]]]]]]}"),
      many,
      escaped,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 100));
    ASSERT_EQ(OfText(text), OfValue(text));
  }
}

// Whether a document went out partly written by a second thread: the helper's blocks reach
// the writer as pieces far smaller than one piece (1 MiB), before the last piece.
bool WrittenByTwoThreads(const Pieces& pieces) {
  for (std::size_t i = 0; i + 1 < pieces.sizes.size(); ++i) {
    if (pieces.sizes[i] < (std::size_t{1} << 19)) return true;
  }
  return false;
}

// Both writers give the second thread to the same array: the first one whose output passes
// one piece, of those that are a member's value inside fewer than eight containers, however
// deep in the first element of an array it stands.
TEST(DocumentOfText, BothWritersShareTheSameArrayWithASecondThread) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no second core to share with";
  auto large = [](const std::string& unit) {
    std::string items = "[";
    while (items.size() < (std::size_t{3} << 20)) items += (items.size() > 1 ? "," : "") + unit;
    return items + "]";
  };
  std::string objects = large(R"({"id":"i-0123456789","tags":["a","b"],"size":12})");
  struct Case {
    std::string text;
    bool shared;
  };
  const Case cases[] = {
      {R"({"a":[1,2],"items":)" + objects + "}", true},
      {R"({"a":[{"b":{"items":)" + objects + "}}]}", true},
      {R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":)" + large("1") + "}}}}}}}", true},
      {R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":)" + large("1") + "}}}}}}}}", false},
      {R"({"a":[[)" + large("1") + "]]}", false},
      {R"({"a":[1,2],"b":"small"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Pieces ofText;
    ASSERT_EQ(OfText(c.text, &ofText), OfValue(c.text));
    auto object = ReadObject(c.text);
    ASSERT_TRUE(object);
    Pieces ofValue;
    ASSERT_TRUE(WriteDocument(ofValue.Recorder(), Value(*object)));
    EXPECT_EQ(ofValue.joined, ofText.joined);
    EXPECT_EQ(WrittenByTwoThreads(ofText), c.shared);
    EXPECT_EQ(WrittenByTwoThreads(ofValue), c.shared);
  }
}

TEST(DocumentOfText, LargeArraysKeepTheirBytesBoundsAndErrors) {
  const std::string text = LargeListingText();
  Pieces written;
  ASSERT_EQ(OfText(text, &written), OfValue(text));
  for (std::size_t size : written.sizes) EXPECT_LE(size, std::size_t{1} << 20);

  ExpectWritingStopsAtAFailedWriteOrEndedContext([&](const Writer& writer, const Context* context) {
    return WriteDocumentOfText(writer, text, context);
  });
}

}  // namespace
}  // namespace tarvaneapi
