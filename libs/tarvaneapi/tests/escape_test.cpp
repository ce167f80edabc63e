/*
 * Pins two escaping rules for URLs by comparing exact text. A path segment keeps characters such
 * as & and = and writes a space as %20, while a query escapes them and writes a space as +.
 * Project paths are joined from segments escaped by the first rule, so a slash inside a name
 * cannot add a level.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

TEST(ValueEscape, PathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"prj/1 x", "prj%2F1%20x"},
      {"a&b=c$d", "a&b=c$d"},
      {"a;b,c?d", "a%3Bb%2Cc%3Fd"},
      {"50%", "50%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"AZaz09-._~$&+:=@", "AZaz09-._~$&+:=@"},
      {"#[]!'()*\"<>\\^`{|}", "%23%5B%5D%21%27%28%29%2A%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::string("\0\n\x7f", 3), "%00%0A%7F"},
      {"", ""},
      // A whole dot segment is escaped so that it cannot climb the path; other dots stay.
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"./", ".%2F"},
      {"a..b", "a..b"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(EscapePathSegment(text), escaped) << text;
}

TEST(ValueEscape, Query) {
  EXPECT_EQ(EncodeQuery({{"pageToken", {"a b/c="}}, {"pageSize", {"200"}}}),
            "pageSize=200&pageToken=a+b%2Fc%3D");
  // Keys come out sorted, but the values of one key keep their given order. A key with an empty
  // list yields nothing, unlike one holding an empty text.
  EXPECT_EQ(EncodeQuery({{"z", {"2", "1"}}, {"a b", {"~x-y_z.", "&+%\xC3\xA9"}}, {"m", {}}}),
            "a+b=~x-y_z.&a+b=%26%2B%25%C3%A9&z=2&z=1");
  EXPECT_EQ(EncodeQuery({{"k", {""}}}), "k=");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(ProjectPathTest, EscapesEverySegment) {
  EXPECT_EQ(ProjectPath("prj-1", {"operations", "op/2"}), "/v1/projects/prj-1/operations/op%2F2");
  EXPECT_EQ(ProjectPath("prj-1"), "/v1/projects/prj-1");
  EXPECT_EQ(ProjectPath("a b/c"), "/v1/projects/a%20b%2Fc");
  EXPECT_EQ(ProjectPath("", {""}), "/v1/projects//");
  EXPECT_EQ(ProjectPath("p", std::vector<std::string>{"instances", "i 1"}),
            "/v1/projects/p/instances/i%201");
}

}  // namespace
}  // namespace tarvaneapi
