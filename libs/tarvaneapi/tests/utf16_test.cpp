#include <gtest/gtest.h>

#include "tarvaneapi/utf16.hpp"

namespace tarvaneapi {
namespace {

TEST(Utf16, WordsBecomeUtf8AndLoneSurrogatesBecomeReplacements) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"Grüße ✓", "Grüße ✓"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a pair
      {{0xD83D}, "\uFFFD"},                 // high surrogate at the end
      {{0xDE00}, "\uFFFD"},                 // low surrogate alone
      {{u'a', 0xDE00, 0xD83D, u'b'}, "a\uFFFD\uFFFDb"},
      {{0xD83D, 0xD83D, 0xDE00}, "\uFFFD\xF0\x9F\x98\x80"},
      {{0, u'x'}, std::string("\0x", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
}

TEST(Utf16, Utf8ToWideReplacesInvalidBytes) {
  std::wstring smile = sizeof(wchar_t) == 2 ? std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}
                                            : std::wstring{wchar_t(0x1F600)};
  EXPECT_EQ(Utf8ToUtf16("Grüße"), L"Grüße");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), smile);
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            L"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(Utf8ToUtf16("\xE2\x9C"), L"\uFFFD\uFFFD");            // cut short
}

}  // namespace
}  // namespace tarvaneapi
