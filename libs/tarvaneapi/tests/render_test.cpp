// The default text rendering and Str.
#include "tarvaneapi/render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "object_of.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

// Checks the text that Str gives for the value at a key path, or for the whole object when there
// is no key. A path that meets a missing key, a null or something other than an object gives empty
// text, while a null inside a list shows as <nil>. Render is then called directly for a bare null
// and for numbers written with an exponent.
TEST(ValueWrite, DefaultRenderingAndStr) {
  struct Case {
    std::string json;
    std::vector<std::string_view> keys;
    std::string text;
  };
  // Map keys come out sorted, so b before a in the JSON still gives map[a:x b:1].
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
    Object o = ObjectOf(c.json);
    std::string text;
    // Str takes its keys as separate arguments, so the row's key count picks the call. The default
    // branch reads three keys and needs at least that many.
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

}  // namespace
}  // namespace tarvaneapi
