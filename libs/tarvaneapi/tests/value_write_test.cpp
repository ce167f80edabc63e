#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>

#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

Object object(std::string_view json) {
  auto read = ReadObject(json);
  EXPECT_TRUE(read.has_value()) << json;
  return read.value_or(Object());
}

struct NumberCase {
  double number;
  std::string shortForm;
  std::string jsonForm;
};

TEST(ValueWrite, NumberForms) {
  const NumberCase cases[] = {
      {0.0, "0", "0"},
      {-0.0, "-0", "-0"},
      {3, "3", "3"},
      {-2.5, "-2.5", "-2.5"},
      {100000, "100000", "100000"},
      {999999, "999999", "999999"},
      {1000000, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {-1234567, "-1.234567e+06", "-1234567"},
      {1700000000, "1.7e+09", "1700000000"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {0.000001, "1e-06", "0.000001"},
      {123456.7, "123456.7", "123456.7"},
      {0.1, "0.1", "0.1"},
      {9007199254740993.0, "9.007199254740992e+15", "9007199254740992"},
      {12345678901234567168.0, "1.2345678901234567e+19", "12345678901234567000"},
      {1e20, "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21"},
      {1e-7, "1e-07", "1e-7"},
      {1.5e-7, "1.5e-07", "1.5e-7"},
      {1e-10, "1e-10", "1e-10"},
      {1e100, "1e+100", "1e+100"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308", "-1.7976931348623157e+308"},
      {5e-324, "5e-324", "5e-324"},
      {0.3, "0.3", "0.3"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortNumber(c.number), c.shortForm) << c.jsonForm;
    EXPECT_EQ(JSONNumber(c.number), c.jsonForm) << c.shortForm;
  }
  // Read numbers are printed from their value, not from the digits that were sent.
  EXPECT_EQ(CompactJSON(*ReadValue("[1.50,1E2,0.0,-0.0]")), "[1.5,100,0,-0]");
}

std::size_t significantDigits(const std::string& text) {
  std::string mantissa = text.substr(0, text.find('e'));
  std::size_t first = mantissa.find_first_not_of("-0.");
  std::size_t last = mantissa.find_last_not_of("0.");
  if (text.find('e') != std::string::npos) last = mantissa.size() - 1;
  std::size_t count = 0;
  for (std::size_t i = first; i <= last; ++i) count += mantissa[i] != '.';
  return count;
}

// Every finite double prints in both forms as text that reads back as exactly that double, and
// no decimal with fewer significant digits would read back as it.
TEST(ValueWrite, NumbersPrintAsTheShortestTextThatReadsBack) {
  std::mt19937_64 random(20240501);
  std::uniform_int_distribution<int> digitsOf(1, 17);
  std::uniform_int_distribution<int> exponentOf(-30, 30);
  for (int i = 0; i < 200000; ++i) {
    double number;
    if (i % 2 == 0) {
      number = std::bit_cast<double>(random());
    } else {
      // Numbers such as APIs send: few digits and a moderate exponent.
      std::uniform_int_distribution<std::int64_t> mantissa(1, 99999999999999999);
      std::int64_t limit = static_cast<std::int64_t>(std::pow(10, digitsOf(random)));
      number = std::stod(std::to_string(mantissa(random) % limit) + "e" +
                         std::to_string(exponentOf(random)));
    }
    if (!std::isfinite(number) || number == 0) continue;
    for (const std::string& text : {ShortNumber(number), JSONNumber(number)}) {
      auto back = ReadValue(text);
      ASSERT_TRUE(back.has_value()) << text;
      ASSERT_EQ(back->AsNumber(), number) << text;
      std::size_t digits = significantDigits(text);
      if (digits > 1) {
        char shorter[64];
        std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits) - 2, number);
        ASSERT_NE(std::strtod(shorter, nullptr), number) << text << " could be " << shorter;
      }
    }
  }
}

TEST(ValueWrite, DefaultRenderingAndStr) {
  struct Case {
    std::string json;
    std::vector<std::string_view> keys;
    std::string text;
  };
  const Case cases[] = {
      {R"({"status":{"phase":"Running"}})", {"status", "phase"}, "Running"},
      {R"({"status":{"phase":"Running"}})", {"status"}, "map[phase:Running]"},
      {R"({"status":"active"})", {"status", "phase"}, ""},
      {R"({"status":"active"})", {"status"}, "active"},
      {R"({"status":[{"phase":"x"}]})", {"status", "phase"}, ""},
      {R"({"name":null})", {"name"}, ""},
      {R"({"name":""})", {"name"}, ""},
      {R"({"other":1})", {"name"}, ""},
      {R"({"a":{"b":null}})", {"a", "b", "c"}, ""},
      {R"({"a":{}})", {"a", "b"}, ""},
      {"null", {"name"}, ""},
      {R"({"a":{"b":{"c":2.5}}})", {"a", "b", "c"}, "2.5"},
      {R"({"size":3})", {"size"}, "3"},
      {R"({"createdAt":1700000000})", {"createdAt"}, "1.7e+09"},
      {R"({"ready":true})", {"ready"}, "true"},
      {R"({"tags":["a",null,3]})", {"tags"}, "[a <nil> 3]"},
      {R"({"tags":[]})", {"tags"}, "[]"},
      {R"({"m":{"z":{},"a b":[[1,2],{"k":false}],"t":"<x y>"}})",
       {"m"},
       "map[a b:[[1 2] map[k:false]] t:<x y> z:map[]]"},
      {R"({"b":1,"a":"x"})", {}, "map[a:x b:1]"},
      {"null", {}, "map[]"},
      {"{}", {}, "map[]"},
  };
  for (const auto& c : cases) {
    Object o = object(c.json);
    std::string text;
    switch (c.keys.size()) {
      case 0:
        text = Str(o);
        break;
      case 1:
        text = Str(o, c.keys[0]);
        break;
      case 2:
        text = Str(o, c.keys[0], c.keys[1]);
        break;
      default:
        text = Str(o, c.keys[0], c.keys[1], c.keys[2]);
    }
    EXPECT_EQ(text, c.text) << c.json;
  }
  EXPECT_EQ(Render(Value()), "<nil>");
  EXPECT_EQ(Render(Value(1e21)), "1e+21");
  EXPECT_EQ(Render(Value(1e-7)), "1e-07");
}

TEST(ValueWrite, TextForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<b", R"("a\u003cb")"},
      {"x>y&z", R"("x\u003ey\u0026z")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x1b\x01\x1f", R"("\u001b\u0001\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA", "\"\\u2028|\\u2029|\xE2\x80\xAA\""},
      {"\xFF"
       "a\xC3",
       R"("\ufffda\ufffd")"},
      {"\xE2\x82(", R"("\ufffd\ufffd(")"},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(CompactJSON(Value(text)), json) << text;
    Object o;
    o.Set(text, 1);
    EXPECT_EQ(CompactJSON(Value(o)), "{" + json + ":1}") << text;
  }
}

TEST(ValueWrite, CompactAndDocumentForms) {
  Object example = object(R"({"name":"web-1","id":"i-0a1b2c","status":{"phase":"running"},
      "cpu":2,"tags":[],"labels":{},"ports":[80,443],"note":"a<b & c>d","deleted":false,
      "parent":null})");
  EXPECT_EQ(DocumentJSON(Value(example)),
            "{\n"
            "  \"cpu\": 2,\n"
            "  \"deleted\": false,\n"
            "  \"id\": \"i-0a1b2c\",\n"
            "  \"labels\": {},\n"
            "  \"name\": \"web-1\",\n"
            "  \"note\": \"a\\u003cb \\u0026 c\\u003ed\",\n"
            "  \"parent\": null,\n"
            "  \"ports\": [\n"
            "    80,\n"
            "    443\n"
            "  ],\n"
            "  \"status\": {\n"
            "    \"phase\": \"running\"\n"
            "  },\n"
            "  \"tags\": []\n"
            "}\n");
  EXPECT_EQ(CompactJSON(Value(example)),
            R"({"cpu":2,"deleted":false,"id":"i-0a1b2c","labels":{},"name":"web-1",)"
            R"("note":"a\u003cb \u0026 c\u003ed","parent":null,"ports":[80,443],)"
            R"("status":{"phase":"running"},"tags":[]})");

  EXPECT_EQ(DocumentJSON(Value(Object())), "{}\n");
  EXPECT_EQ(DocumentJSON(Value(Array())), "[]\n");
  EXPECT_EQ(DocumentJSON(Value("x")), "\"x\"\n");
  EXPECT_EQ(DocumentJSON(Value()), "null\n");
  EXPECT_EQ(DocumentJSON(Value(Object::Absent())), "null\n");
  EXPECT_EQ(CompactJSON(Value(Object::Absent())), "null");
  EXPECT_EQ(DocumentJSON(*ReadValue("[[[]],{\"a\":[{}]}]")),
            "[\n  [\n    []\n  ],\n  {\n    \"a\": [\n      {}\n    ]\n  }\n]\n");

  // A list of objects is an array; an empty list is null.
  EXPECT_EQ(DocumentJSON(std::vector<Object>{}), "null\n");
  EXPECT_EQ(DocumentJSON(std::vector<Object>{object(R"({"id":"a"})"), Object(), Object::Absent()}),
            "[\n  {\n    \"id\": \"a\"\n  },\n  {},\n  null\n]\n");
}

TEST(ValueWrite, WriteDocumentHandsTheWholeDocumentOverInOneWrite) {
  std::vector<std::string> writes;
  Writer recorder = [&](std::string_view chunk) -> std::expected<void, std::string> {
    writes.emplace_back(chunk);
    return {};
  };
  Value value = *ReadValue(R"({"b":[1,2],"a":"x"})");
  ASSERT_TRUE(WriteDocument(recorder, value).has_value());
  ASSERT_TRUE(WriteDocument(recorder, std::vector<Object>{}).has_value());
  EXPECT_EQ(writes, (std::vector<std::string>{DocumentJSON(value), "null\n"}));

  Writer broken = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected("write /dev/stdout: broken pipe");
  };
  auto result = WriteDocument(broken, value);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "write /dev/stdout: broken pipe");
  EXPECT_FALSE(WriteDocument(broken, std::vector<Object>{Object()}).has_value());
}

// Nesting multiplies the indentation: 2000 nested arrays print about 8 MB.
Value deeplyNested(int depth) {
  return *ReadValue(R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
}

TEST(ValueWrite, LargeDocumentsGoOutInBoundedPieces) {
  const Value value = deeplyNested(2000);
  const std::string whole = DocumentJSON(value);
  ASSERT_GT(whole.size(), std::size_t{4} << 20);
  std::vector<std::size_t> sizes;
  std::string joined;
  Writer recorder = [&](std::string_view chunk) -> std::expected<void, std::string> {
    sizes.push_back(chunk.size());
    joined += chunk;
    return {};
  };
  ASSERT_TRUE(WriteDocument(recorder, value).has_value());
  EXPECT_EQ(joined, whole);
  EXPECT_GE(sizes.size(), 4u);
  for (std::size_t size : sizes) EXPECT_LE(size, std::size_t{1} << 20);

  // A list of objects likewise, and a single long text too.
  sizes.clear(), joined.clear();
  Object big;
  big.Set("text", std::string(std::size_t{3} << 20, '<'));
  const std::vector<Object> items{value.AsObject(), big};
  ASSERT_TRUE(WriteDocument(recorder, items).has_value());
  EXPECT_EQ(joined, DocumentJSON(items));
  for (std::size_t size : sizes) EXPECT_LE(size, std::size_t{1} << 20);
}

TEST(ValueWrite, APieceThatFailsOrAnEndedContextStopsTheDocument) {
  const Value value = deeplyNested(2000);
  int writes = 0;
  Writer failsSecond = [&](std::string_view) -> std::expected<void, std::string> {
    if (++writes == 2) return std::unexpected("write /dev/stdout: no space left on device");
    return {};
  };
  auto failed = WriteDocument(failsSecond, value);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "write /dev/stdout: no space left on device");
  EXPECT_EQ(writes, 2);

  // The context is looked at before each piece of a large document: cancelled during the
  // first piece, the second is not written.
  Context context;
  writes = 0;
  Writer cancels = [&](std::string_view) -> std::expected<void, std::string> {
    ++writes;
    context.Cancel("interrupt signal received");
    return {};
  };
  auto cancelled = WriteDocument(cancels, value, &context);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "interrupt signal received");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(WriteDocument(cancels, std::vector<Object>{value.AsObject()}, &context).error(),
            "interrupt signal received");
  EXPECT_EQ(writes, 1);

  // A document that fits one write is written whole, also after the end of the context (the
  // last state of an interrupted wait is still shown).
  std::string small;
  Writer keep = [&](std::string_view chunk) -> std::expected<void, std::string> {
    small += chunk;
    return {};
  };
  ASSERT_TRUE(WriteDocument(keep, Value(Array{1}), &context).has_value());
  EXPECT_EQ(small, "[\n  1\n]\n");
}

TEST(ValueWrite, ObjectsBuiltInCodeKeepKeysOrderedAndUnique) {
  Object o;
  o.Set("b", 1);
  o.Set("a", "x");
  o.Set("b", Array{true, nullptr});
  EXPECT_EQ(CompactJSON(Value(o)), R"({"a":"x","b":[true,null]})");
  EXPECT_TRUE(o.Get("missing").IsNull());
  EXPECT_TRUE(Object::Absent().Get("a").IsNull());
}

}  // namespace
}  // namespace tarvaneapi
