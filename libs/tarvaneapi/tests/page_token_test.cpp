// The next page token of a page's raw answer: what the page's whole read gives, whether the
// page is plain enough to be looked through or has to be read.
#include "tarvaneapi/page_token.hpp"

#include <gtest/gtest.h>

#include <string>

#include "answer_body.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvaneapi {
namespace {

// Items whose texts hold every byte that could mislead a scan: brackets, quotes, escapes, a
// key named like the token, and non-ASCII text.
const std::string kItems =
    R"("items":[{"id":"i-1","name":"a}b]c{d[e","note":"q\"}\\","tags":[[],{},[{"x":null}]],)"
    R"("nextPageToken":"inner","n":-1.5e3,"ok":true},{"id":"\u00e9 \ud83d\ude00 é"}])";

struct Case {
  std::string name;
  std::string body;
  std::string token;
};

TEST(NextPageTokenTest, EqualsTheTokenOfTheWholeRead) {
  const Case cases[] = {
      // Plain pages.
      {"token last", "{" + kItems + R"(,"nextPageToken":"p1"})", "p1"},
      {"token first, items after", R"({"nextPageToken":"p/1 +=~",)" + kItems + "}", "p/1 +=~"},
      {"white space everywhere", " \r\n{ \"a\" : [ 1 , 2 ] ,\t\"nextPageToken\" : \"t\" }\n ", "t"},
      {"empty token", R"({"nextPageToken":"","items":[]})", ""},
      {"numbers and literals around", R"({"a":0,"nextPageToken":"t","b":true,"c":null})", "t"},
      // Pages that only the whole read can tell.
      {"no token", "{" + kItems + "}", ""},
      {"empty object", "{}", ""},
      {"escaped key", R"({"next\u0050ageToken":"k"})", "k"},
      {"another key escaped", R"({"a\"b":1,"nextPageToken":"x"})", "x"},
      {"escaped value", R"({"nextPageToken":"a\/b\u00e9"})", "a/b\u00e9"},
      {"value not ASCII", "{\"nextPageToken\":\"\u00e9\"}", "\u00e9"},
      {"value with DEL", "{\"nextPageToken\":\"a\x7f\"}", "a\x7f"},
      {"value not UTF-8", "{\"nextPageToken\":\"a\xff\"}", "a\uFFFD"},
      {"duplicate key", R"({"nextPageToken":"first","nextPageToken":"last"})", "last"},
      {"duplicate key, escaped", R"({"nextPageToken":"a","next\u0050ageToken":"b"})", "b"},
      {"number", R"({"nextPageToken":5})", "5"},
      {"null", R"({"nextPageToken":null})", ""},
      {"object", R"({"nextPageToken":{"a":1}})", "map[a:1]"},
      {"only nested", R"({"page":{"nextPageToken":"deep"},"items":[{"nextPageToken":"x"}]})", ""},
      {"number beyond the double range", R"({"nextPageToken":"t","n":1e400})", ""},
      {"malformed", R"({"nextPageToken":"t")", ""},
      {"trailing bytes", R"({"nextPageToken":"t"} x)", ""},
      {"byte order mark", "\xEF\xBB\xBF{\"nextPageToken\":\"t\"}", ""},
      {"array", R"(["nextPageToken","t"])", ""},
      {"text", R"("nextPageToken")", ""},
      {"null page", "null", ""},
      {"empty", "", ""},
      {"white space only", " \n\t", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NextPageToken(c.body), c.token);
    EXPECT_EQ(NextPageToken(c.body), Str(detail::AnswerBody(c.body), "nextPageToken"));
  }
}

}  // namespace
}  // namespace tarvaneapi
