// How values keep their texts, keys and members: shared between handles, never changed under
// another handle, and ordered by key bytes also where keys share long prefixes or hold NUL bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

// One character as a JSON string holds it, and as the value reads.
struct Piece {
  std::string source;
  std::string decoded;
};

// Lengths around where a text's size takes one byte or five, and a text that outgrows the room
// its read foresaw (invalid bytes become three-byte replacement characters).
TEST(ValueStorage, TextsAndKeysOfEveryLengthAroundTheSizeLimits) {
  const Piece pieces[] = {
      {"a", "a"}, {"\\n", "\n"}, {"é", "é"}, {"\\\"", "\""}, {"\xC3", "\xEF\xBF\xBD"}};
  for (std::size_t length : {0u, 1u, 15u, 16u, 253u, 254u, 255u, 256u, 100000u}) {
    for (const Piece& piece : pieces) {
      std::string source, text;
      while (text.size() + piece.decoded.size() <= length) {
        source += piece.source;
        text += piece.decoded;
      }
      std::string json = "{\"" + source + "\":\"" + source + "\"}";
      auto read = ReadObject(json);
      ASSERT_TRUE(read.has_value()) << json;
      ASSERT_EQ(read->size(), 1u) << json;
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
      EXPECT_EQ(copy.AsText(), text) << json;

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

TEST(ValueStorage, CopiesKeepAbsentApartFromEmpty) {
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

TEST(ValueStorage, HandlesKeepTheirStorageAndNeverSeeLaterChanges) {
  std::string text = "[";
  for (int i = 0; i < 100; ++i) {
    text += (i > 0 ? ",{" : "{") + std::string(R"("k":[1,2,3],"j":0,"k":"last of )") +
            std::to_string(i) + R"(","a":{"k":1,"k":2}})";
  }
  text += "]";
  auto read = ReadValue(text);
  ASSERT_TRUE(read.has_value());
  Object item = read->AsArray()[99].AsObject();
  Array list = read->AsArray();
  read.value() = Value();  // the read value's own handle is gone; the others hold its storage

  // Duplicate keys were dropped and the rest still reads in key order.
  ASSERT_EQ(item.size(), 3u);
  EXPECT_EQ(item.Entries()[0].first, "a");
  EXPECT_EQ(item.Entries()[1].first, "j");
  EXPECT_EQ(item.Get("k").TextView(), "last of 99");
  EXPECT_EQ(CompactJSON(item.Get("a")), R"({"k":2})");
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(Str(list[0].AsObject(), "k"), "last of 0");

  Object changed = item;
  changed.Set("b", Array{1, "two", Object()});
  changed.Set("k", nullptr);
  EXPECT_EQ(CompactJSON(Value(changed)), R"({"a":{"k":2},"b":[1,"two",{}],"j":0,"k":null})");
  EXPECT_EQ(CompactJSON(Value(item)), R"({"a":{"k":2},"j":0,"k":"last of 99"})");
  EXPECT_EQ(Value(list[99]), Value(item));
}

TEST(ValueStorage, HandlesMovedFromAreEmptyAndUsable) {
  auto read = ReadValue(R"({"a":[1,"a text of some length"],"b":{"c":true}})");
  ASSERT_TRUE(read.has_value());
  {
    Value value = *read;
    Value taken = std::move(value);
    taken = Value();
    EXPECT_TRUE(value.IsNull());
    value = Value("again");
    EXPECT_EQ(value.TextView(), "again");
  }
  {
    Array array = read->AsObject().Get("a").AsArray();
    Array taken = std::move(array);
    taken = Array();
    EXPECT_TRUE(array.empty());
    EXPECT_EQ(CompactJSON(Value(array)), "[]");
  }
  {
    Object object = read->AsObject();
    std::vector<Object> into;
    into.push_back(std::move(object));
    into.clear();
    EXPECT_TRUE(object.empty());
    EXPECT_FALSE(object.IsAbsent());
    object.Set("b", 2);
    EXPECT_EQ(CompactJSON(Value(object)), R"({"b":2})");
  }
  Value object = *read;
  Object taken = std::move(object).TakeObject();
  EXPECT_TRUE(object.IsNull());
  EXPECT_EQ(taken.size(), 2u);
}

TEST(ValueStorage, FromEntriesOrdersKeysAndKeepsTheLast) {
  Object inner;
  inner.Set("x", "a text long enough to need storage");
  Object built = Object::FromEntries({{"b", 1}, {"a", inner}, {"", true}, {"b", Array{3}}});
  EXPECT_EQ(CompactJSON(Value(built)),
            R"({"":true,"a":{"x":"a text long enough to need storage"},"b":[3]})");
  EXPECT_EQ(CompactJSON(Value(Object::FromEntries({}))), "{}");
}

TEST(ValueStorage, KeysReadBackIntoTheirOwnStorage) {
  Object outer;
  Object inner;
  inner.Set("z", 0);
  outer.Set("inner", inner);
  for (int i = 0; i < 300; ++i) outer.Set("a key of some length, number " + std::to_string(i), i);
  // The inner object shares the outer one's storage; every new key grows that storage while
  // the key being added is read from it.
  Object shared = outer.Get("inner").AsObject();
  for (const auto& [key, value] : outer.Entries()) shared.Set(key, value);
  ASSERT_EQ(shared.size(), outer.size() + 1);
  for (const auto& [key, value] : outer.Entries()) EXPECT_EQ(shared.Get(key), value) << key;

  // A key read before the object grows its own storage stays valid.
  auto read = ReadObject(R"({"first key":1})");
  ASSERT_TRUE(read.has_value());
  std::string_view first = read->Entries()[0].first;
  for (int i = 0; i < 300; ++i)
    read->Set("another key of some length, number " + std::to_string(i), i);
  EXPECT_EQ(first, "first key");
  EXPECT_EQ(read->size(), 301u);
}

TEST(ValueStorage, EveryDoubleStaysANumber) {
  for (std::uint64_t bits :
       {0x7FF8'0000'0000'0000ULL, 0xFFF8'0000'0000'0000ULL, 0xFFF9'0000'0000'0001ULL,
        0xFFFF'FFFF'FFFF'FFFFULL, 0x7FF0'0000'0000'0000ULL, 0x8000'0000'0000'0000ULL}) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    Value value(d);
    ASSERT_TRUE(value.IsNumber()) << std::hex << bits;
    double back = value.AsNumber();
    EXPECT_TRUE(std::isnan(d) ? std::isnan(back) : std::memcmp(&back, &d, sizeof d) == 0)
        << std::hex << bits;
    Object o;
    o.Set("n", value);
    EXPECT_TRUE(o.Get("n").IsNumber()) << std::hex << bits;
  }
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
