/*
 * Checks how listed items become text, either an aligned table or one JSON document, and how a
 * failed write is reported. JSON literals are parsed into objects, added to a ListingBuffer one by
 * one, and reach a writer only when the buffer prints. Most tests collect the output in memory,
 * the failure test passes a writer that refuses, and the cell rules are checked on ListingCells
 * without a buffer. Expected texts are compared byte for byte, trailing spaces included.
 */
#include "listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "tarvaneapi/json.hpp"

namespace {

using tarvane::ListingCells;
using tarvaneapi::Object;

Object ObjectOf(std::string_view json) {
  // A literal that does not parse is recorded as a failure but does not stop the test: an empty
  // object takes its place.
  auto o = tarvaneapi::ReadObject(json);
  EXPECT_TRUE(o.has_value()) << json;
  return o.value_or(Object{});
}

std::vector<Object> Objects(std::initializer_list<std::string_view> jsons) {
  std::vector<Object> items;
  for (auto json : jsons) items.push_back(ObjectOf(json));
  return items;
}

struct Printed {
  std::string out;
  int writes = 0;
  std::expected<void, std::string> result;
};

// The items printed through a listing buffer, as the commands print them.
std::expected<void, std::string> PrintItems(const tarvaneapi::Writer& out, std::string_view output,
                                            const std::vector<Object>& items) {
  tarvane::ListingBuffer listing(output);
  for (const auto& item : items) listing.Add(item);
  return listing.Print(out);
}

Printed Print(std::string_view output, const std::vector<Object>& items) {
  Printed p;
  p.result = PrintItems(
      [&p](std::string_view bytes) -> std::expected<void, std::string> {
        // Counting calls apart from bytes lets a test tell one whole write from several pieces
        // with the same text.
        ++p.writes;
        p.out.append(bytes);
        return {};
      },
      output, items);
  return p;
}

// The second item lacks a name and a creation time, the third a status, so the table has gaps in
// the middle and at the end of a row.
const std::vector<Object> kExampleItems = Objects({
    R"({"id":"i-0a1b2c","name":"web-1","status":"running","createdAt":"2025-03-14T09:26:53Z"})",
    R"({"id":"i-77","status":"stopped"})",
    R"({"id":"i-3f9e","name":"database-primary","createdAt":"2025-03-01T00:00:00Z"})",
});

// A column is as wide as its longest cell plus two spaces: "database-primary" has 16 characters,
// so NAME takes 18. The last column is not padded, but the one before it is, which leaves
// "stopped" with two spaces at the line's end.
const std::string kExampleTable =
    "ID        NAME              STATUS   CREATED\n"
    "i-0a1b2c  web-1             running  2025-03-14T09:26:53Z\n"
    "i-77                        stopped  \n"
    "i-3f9e    database-primary           2025-03-01T00:00:00Z\n";

TEST(PrintItems, TableForEveryOutputButExactlyJson) {
  for (const char* output : {"table", "", "JSON", "Json", "yaml"}) {
    auto p = Print(output, kExampleItems);
    ASSERT_TRUE(p.result.has_value()) << output;
    EXPECT_EQ(p.out, kExampleTable) << output;
  }
}

TEST(PrintItems, TableWithoutItemsIsTheHeaderAlone) {
  EXPECT_EQ(Print("table", {}).out, "ID  NAME  STATUS  CREATED\n");
}

TEST(PrintItems, JsonIsOneArrayDocumentOfWholeObjectsInOneWrite) {
  // Keys are given out of order at both levels, since the output sorts them: "extra" before "id",
  // and "a" before "b" inside it.
  auto p = Print("json", Objects({R"({"name":"web-1","id":"i-0a1b2c","extra":{"b":1,"a":[true]}})",
                                  R"({"id":"i-77"})"}));
  ASSERT_TRUE(p.result.has_value());
  EXPECT_EQ(p.writes, 1);
  EXPECT_EQ(p.out,
            "[\n"
            "  {\n"
            "    \"extra\": {\n"
            "      \"a\": [\n"
            "        true\n"
            "      ],\n"
            "      \"b\": 1\n"
            "    },\n"
            "    \"id\": \"i-0a1b2c\",\n"
            "    \"name\": \"web-1\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"i-77\"\n"
            "  }\n"
            "]\n");
}

TEST(PrintItems, JsonWithoutItemsIsNull) {
  auto p = Print("json", {});
  ASSERT_TRUE(p.result.has_value());
  EXPECT_EQ(p.out, "null\n");
}

TEST(PrintItems, CellTexts) {
  // An object as status shows its "phase" if that is not empty, else the whole map. A missing or
  // empty name falls back to "type".
  struct {
    const char* item;
    // In column order: ID, NAME, STATUS, CREATED.
    std::array<std::string, 4> cells;
  } cases[] = {
      {R"({"status":{"phase":"Running","ready":true}})", {"", "", "Running", ""}},
      {R"({"status":"active"})", {"", "", "active", ""}},
      {R"({"status":{"state":"ok"}})", {"", "", "map[state:ok]", ""}},
      {R"({"status":{"phase":""}})", {"", "", "map[phase:]", ""}},
      {R"({"status":null})", {"", "", "", ""}},
      {R"({"status":3})", {"", "", "3", ""}},
      {R"({"status":[1,"a"]})", {"", "", "[1 a]", ""}},
      {R"({"status":false})", {"", "", "false", ""}},
      {R"({"name":"","type":"standard"})", {"", "standard", "", ""}},
      {R"({"type":"standard"})", {"", "standard", "", ""}},
      {R"({"name":"n","type":"standard"})", {"", "n", "", ""}},
      {R"({"id":42})", {"42", "", "", ""}},
      {R"({"createdAt":1700000000})", {"", "", "", "1.7e+09"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ListingCells(ObjectOf(c.item)), c.cells) << c.item;
}

TEST(PrintItems, LineBreaksAndTabsInsideValuesSplitTheRow) {
  // The line feed in the id ends a line without tabs, which writes the header alone; the tab
  // in the name moves STATUS one column right.
  auto p = Print("table", Objects({R"({"id":"a\nb","name":"x\ty","status":"s"})"}));
  // Widths start afresh after the line without tabs: "b" is padded to 3, not to the 4 that the
  // header's ID takes.
  EXPECT_EQ(p.out,
            "ID  NAME  STATUS  CREATED\n"
            "a\n"
            "b  x  y  s  \n");
}

TEST(PrintItems, WidthsCountCodePoints) {
  // Each é is two bytes in UTF-8, so six of them are 12 bytes but 6 code points, level with
  // "abcdef": NAME takes 8 in both rows.
  auto p = Print("table", Objects({R"({"id":"a","name":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})",
                                   R"({"id":"b","name":"abcdef"})"}));
  EXPECT_EQ(p.out,
            "ID  NAME    STATUS  CREATED\n"
            "a   \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9          \n"
            "b   abcdef          \n");
}

TEST(PrintItems, ReturnsTheStreamError) {
  for (const char* output : {"json", "table"}) {
    auto result = PrintItems(
        [](std::string_view) -> std::expected<void, std::string> {
          return std::unexpected("write /dev/stdout: no space left on device");
        },
        output, kExampleItems);
    ASSERT_FALSE(result.has_value()) << output;
    EXPECT_EQ(result.error(), "write /dev/stdout: no space left on device");
  }
}

}  // namespace
