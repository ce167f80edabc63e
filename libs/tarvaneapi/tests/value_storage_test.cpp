// How values keep their texts, keys and members: in place or in blocks of their own, copied
// deeply, and ordered by key bytes also where keys share long prefixes or hold NUL bytes.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

// One character as a JSON string holds it, and as the value reads.
struct Piece {
  std::string source;
  std::string decoded;
};

TEST(ValueStorage, TextsAndKeysOfEveryLengthAroundTheInPlaceLimit) {
  const Piece pieces[] = {
      {"a", "a"}, {"\\n", "\n"}, {"é", "é"}, {"\\\"", "\""}, {"\xC3", "\xEF\xBF\xBD"}};
  for (std::size_t length : {0u, 1u, 13u, 14u, 15u, 16u, 17u, 40u}) {
    for (const Piece& piece : pieces) {
      std::string source, text;
      while (text.size() + piece.decoded.size() <= length) {
        source += piece.source;
        text += piece.decoded;
      }
      std::string json = "{\"" + source + "\":\"" + source + "\"}";
      auto read = ReadObject(json);
      ASSERT_TRUE(read.has_value()) << json;
      ASSERT_EQ(read->Size(), 1u) << json;
      EXPECT_EQ(read->Entries()[0].first, text) << json;
      const Value& value = read->Get(text);
      EXPECT_EQ(value.TextView(), text) << json;
      EXPECT_EQ(value.AsText(), text) << json;

      Value copy;
      {
        Value original = value;
        copy = original;
      }
      EXPECT_EQ(copy.TextView(), text) << json;
      EXPECT_EQ(std::move(copy).TakeText(), text) << json;

      Object built;
      built.Set(text, Value(text));
      EXPECT_EQ(Value(built), Value(*read)) << json;
      EXPECT_EQ(ReadValue(CompactJSON(Value(built))).value(), Value(built)) << json;
    }
  }
}

TEST(ValueStorage, KeysOrderByBytesWhereTheirFirstBytesTie) {
  auto read = ReadObject(
      R"({"abcdefgh1":1,"abcdefgh\u0000":2,"abcdefgh":3,"abcdefgh0":4,"a\u0000":5,"a":6,)"
      R"("abcdefgh1":7,"":8,"abcdefgh":9})");
  ASSERT_TRUE(read.has_value());
  std::vector<std::pair<std::string, double>> entries;
  for (const auto& [key, value] : read->Entries()) entries.emplace_back(key, value.AsNumber());
  const std::vector<std::pair<std::string, double>> expected = {
      {"", 8},
      {"a", 6},
      {std::string("a\0", 2), 5},
      {"abcdefgh", 9},
      {std::string("abcdefgh\0", 9), 2},
      {"abcdefgh0", 4},
      {"abcdefgh1", 7},
  };
  EXPECT_EQ(entries, expected);
}

TEST(ValueStorage, CopiesAreDeepAndKeepAbsentApartFromEmpty) {
  auto read = ReadValue(R"({"list":[{"name":"a long name of a resource"}],"status":{}})");
  ASSERT_TRUE(read.has_value());
  Value copy = *read;
  Object changed = copy.AsObject();
  changed.Set("status", Value("a text long enough to live in its own block"));
  copy = Value(changed);
  EXPECT_EQ(CompactJSON(*read), R"({"list":[{"name":"a long name of a resource"}],"status":{}})");
  EXPECT_NE(copy, *read);

  Value absent(Object::Absent());
  Value empty{Object()};
  Value absentCopy = absent;
  EXPECT_TRUE(absentCopy.AsObject().IsAbsent());
  EXPECT_FALSE(Value(empty).AsObject().IsAbsent());
  EXPECT_NE(absent, empty);
  EXPECT_EQ(CompactJSON(absentCopy), "null");
  EXPECT_TRUE(std::move(absentCopy).TakeObject().IsAbsent());

  EXPECT_TRUE(Value(Array()).AsArray().empty());
  EXPECT_EQ(std::move(*read).TakeObject().Get("list").AsArray().size(), 1u);
}

TEST(ValueStorage, ContainersAreAllocatedAtTheirFinalSize) {
  std::string text = "[";
  for (int i = 0; i < 100; ++i) text += (i > 0 ? ",{" : "{") + std::string(R"("k":[1,2,3],"j":0})");
  text += "]";
  auto read = ReadValue(text);
  ASSERT_TRUE(read.has_value());
  const Array& items = read->AsArray();
  EXPECT_EQ(items.capacity(), 100u);
  EXPECT_EQ(items[99].AsObject().Entries().capacity(), 2u);
  EXPECT_EQ(items[99].AsObject().Get("k").AsArray().capacity(), 3u);
}

TEST(ValueStorage, AnAccessorOfAnotherKindIsRefused) {
  Value number(2.5);
  EXPECT_THROW((void)number.AsText(), std::bad_variant_access);
  EXPECT_THROW((void)number.AsObject(), std::bad_variant_access);
  EXPECT_THROW((void)Value("x").AsNumber(), std::bad_variant_access);
  EXPECT_THROW((void)Value().AsArray(), std::bad_variant_access);
}

}  // namespace
}  // namespace tarvaneapi
