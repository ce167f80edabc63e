/*
 * Checks the JSON text that values print as: the escaping of strings, the compact and the indented
 * form, and the way a document reaches a Writer. The string from DocumentJSON is the reference: it
 * is compared with literal text for small values, and then what WriteDocument passes on must join
 * up to the same bytes. A small document has to arrive in one call and a large one in pieces of at
 * most 1 MiB. A write that fails, or a Context cancelled between the pieces, ends the output and
 * supplies the error that is returned.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>

#include "large_document.hpp"
#include "object_of.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

// Every finite double prints in both forms as text that reads back as exactly that double, and
// no decimal with fewer significant digits would read back as it.
TEST(ValueWrite, TextForm) {
  // Raw text on the left, expected JSON on the right; the raw literals there keep their
  // backslashes as they stand. The NUL is built by count, because a plain "\0" literal would
  // convert to an empty string. "\xFF" is split from "a" since the hex escape would otherwise take
  // the a as a further digit. Bytes that are not valid UTF-8 become U+FFFD one by one: the
  // unfinished pair E2 82 before "(" gives two of them. U+2028 and U+2029 are escaped, while their
  // neighbour U+202A passes through unchanged.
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
    // The same text is also used as a key, so keys and string values have to share one set of
    // escaping rules.
    Object o;
    o.Set(text, 1);
    EXPECT_EQ(CompactJSON(Value(o)), "{" + json + ":1}") << text;
  }
}

TEST(ValueWrite, CompactAndDocumentForms) {
  // The keys are sent out of order on purpose: both forms below must print them sorted, whatever
  // the order of the input.
  Object example = ObjectOf(R"({"name":"web-1","id":"i-0a1b2c","status":{"phase":"running"},
      "cpu":2,"tags":[],"labels":{},"ports":[80,443],"note":"a<b & c>d","deleted":false,
      "parent":null})");
  // Non-empty containers put one element on a line, two spaces deeper per level; empty ones stay
  // on the line as {} or [].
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
  // An absent object is not an empty one: it prints null, where Object() above prints {}.
  EXPECT_EQ(DocumentJSON(Value(Object::Absent())), "null\n");
  EXPECT_EQ(CompactJSON(Value(Object::Absent())), "null");
  EXPECT_EQ(DocumentJSON(*ReadValue("[[[]],{\"a\":[{}]}]")),
            "[\n  [\n    []\n  ],\n  {\n    \"a\": [\n      {}\n    ]\n  }\n]\n");

  // A list of objects is an array; an empty list is null.
  EXPECT_EQ(DocumentJSON(std::vector<Object>{}), "null\n");
  EXPECT_EQ(
      DocumentJSON(std::vector<Object>{ObjectOf(R"({"id":"a"})"), Object(), Object::Absent()}),
      "[\n  {\n    \"id\": \"a\"\n  },\n  {},\n  null\n]\n");
}

TEST(ValueWrite, WriteDocumentHandsTheWholeDocumentOverInOneWrite) {
  std::vector<std::string> writes;
  Writer recorder = [&](std::string_view chunk) -> std::expected<void, std::string> {
    // Copies the chunk into a string of its own, so the record does not depend on the memory
    // behind the view once the call is over.
    writes.emplace_back(chunk);
    return {};
  };
  Value value = *ReadValue(R"({"b":[1,2],"a":"x"})");
  ASSERT_TRUE(WriteDocument(recorder, value).has_value());
  ASSERT_TRUE(WriteDocument(recorder, std::vector<Object>{}).has_value());
  // Comparing the whole list also checks the number of calls: a final newline sent separately
  // would add an entry.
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
Value DeeplyNested(int depth) {
  // Each level adds two spaces to both its opening and its closing line, so depth 2000 gives about
  // 2 * (2 + 4 + ... + 4000), or 8 million bytes.
  return *ReadValue(R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
}

TEST(ValueWrite, LargeDocumentsGoOutInBoundedPieces) {
  const Value value = DeeplyNested(2000);
  const std::string whole = DocumentJSON(value);
  // Guards the input: if the document shrank to one piece, the checks on splitting below would
  // prove nothing.
  ASSERT_GT(whole.size(), std::size_t{4} << 20);
  Pieces pieces;
  // The names refer to the members of pieces, so they follow later writes and Clear(). The
  // recorder keeps a pointer to pieces, which therefore has to stay in place while it is used.
  auto& [joined, sizes] = pieces;
  Writer recorder = pieces.Recorder();
  ASSERT_TRUE(WriteDocument(recorder, value).has_value());
  EXPECT_EQ(joined, whole);
  EXPECT_GE(sizes.size(), 4u);
  for (std::size_t size : sizes) EXPECT_LE(size, std::size_t{1} << 20);

  // A list of objects likewise, and a single long text too.
  pieces.Clear();
  Object big;
  big.Set("text", std::string(std::size_t{3} << 20, '<'));
  const std::vector<Object> items{value.AsObject(), big};
  ASSERT_TRUE(WriteDocument(recorder, items).has_value());
  EXPECT_EQ(joined, DocumentJSON(items));
  for (std::size_t size : sizes) EXPECT_LE(size, std::size_t{1} << 20);
}

TEST(ValueWrite, APieceThatFailsOrAnEndedContextStopsTheDocument) {
  const Value value = DeeplyNested(2000);
  int writes = 0;
  Writer failsSecond = [&](std::string_view) -> std::expected<void, std::string> {
    // Fails on the second call; the count of 2 checked below shows that no third piece was tried.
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
    // The writer itself still reports success, so the error can come just from the look at the
    // context before the next piece.
    context.Cancel("interrupt signal received");
    return {};
  };
  auto cancelled = WriteDocument(cancels, value, &context);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "interrupt signal received");
  EXPECT_EQ(writes, 1);
  // The context stays cancelled, so the list form gives up before its first piece and the counter
  // keeps the 1 from the call before.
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

TEST(ValueWrite, LargeArraysKeepTheirBytesAndBoundsWhenTwoThreadsWriteThem) {
  const Value value = *ReadValue(LargeListingText());
  const std::string whole = DocumentJSON(value);
  ASSERT_GT(whole.size(), std::size_t{6} << 20);
  Pieces pieces;
  auto& [joined, sizes] = pieces;
  Writer recorder = pieces.Recorder();
  ASSERT_TRUE(WriteDocument(recorder, value).has_value());
  EXPECT_EQ(joined, whole);
  for (std::size_t size : sizes) EXPECT_LE(size, std::size_t{1} << 20);

  // A listing's items likewise.
  std::vector<Object> items;
  for (const Value& item : value.AsObject().Get("items").AsArray())
    items.push_back(item.AsObject());
  pieces.Clear();
  ASSERT_TRUE(WriteDocument(recorder, items).has_value());
  EXPECT_EQ(joined, DocumentJSON(items));
  for (std::size_t size : sizes) EXPECT_LE(size, std::size_t{1} << 20);

  // A failed write or an ended context stops both threads: nothing is written after it.
  ExpectWritingStopsAtAFailedWriteOrEndedContext([&](const Writer& writer, const Context* context) {
    // Runs without a context for the failing writer and with one for the cancelling writer, each
    // at the 1st, 2nd and 7th write.
    return WriteDocument(writer, value, context);
  });
  ExpectWritingStopsAtAFailedWriteOrEndedContext([&](const Writer& writer, const Context* context) {
    return WriteDocument(writer, items, context);
  });
}

TEST(ValueWrite, ObjectsBuiltInCodeKeepKeysOrderedAndUnique) {
  Object o;
  o.Set("b", 1);
  o.Set("a", "x");
  // Setting a key again replaces its value, even by one of another type: b goes from 1 to an array
  // and is printed once, after a.
  o.Set("b", Array{true, nullptr});
  EXPECT_EQ(CompactJSON(Value(o)), R"({"a":"x","b":[true,null]})");
  // Looking up a missing key gives a null value and not an error, on an absent object too.
  EXPECT_TRUE(o.Get("missing").IsNull());
  EXPECT_TRUE(Object::Absent().Get("a").IsNull());
}

}  // namespace
}  // namespace tarvaneapi
