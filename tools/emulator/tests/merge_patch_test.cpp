/*
 * Runs MergePatch over a table: each row's target and patch are parsed and merged, and the result
 * is compared as compact JSON text. The rows cover a null in the patch removing a member, nested
 * objects being merged, and everything else, arrays included, replacing the old value whole.
 */
#include "merge_patch.hpp"
#include "tarvaneapi/json.hpp"

#include <gtest/gtest.h>

namespace {

using tarvane::emulator::MergePatch;

// The examples of RFC 7386, and nested removal inside a member that did not exist.
TEST(MergePatch, ExamplesTable) {
  struct Case {
    const char *target, *patch, *result;
  } cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", "null", "null"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"a":1,"e":null})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
      {"null", R"({"a":{"b":null,"c":1}})", R"({"a":{"c":1}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " + " + c.patch);
    auto result =
        MergePatch(tarvaneapi::ReadValue(c.target).value(), tarvaneapi::ReadValue(c.patch).value());
    // Texts are compared, so member order counts: adding "a" to {"e":null} must give "a" first.
    // That row also shows that a null already in the target stays; a null removes only when it
    // comes from the patch.
    EXPECT_EQ(tarvaneapi::CompactJSON(result), c.result);
  }
}

}  // namespace
