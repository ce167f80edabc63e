#include "tarvaneapi/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

namespace tarvaneapi::text {
namespace {

TEST(TextTest, FoldsASCIILettersOnly) {
  EXPECT_EQ(LowerASCII("Content-TYPE \xC3\x84"), "content-type \xC3\x84");
  EXPECT_EQ(UpperASCII("Content-type \xC3\xA4"), "CONTENT-TYPE \xC3\xA4");
  EXPECT_EQ(UpperASCII('q'), 'Q');
  EXPECT_EQ(UpperASCII('{'), '{');
  EXPECT_TRUE(EqualFoldASCII("X-Api-Key", "x-api-KEY"));
  EXPECT_FALSE(EqualFoldASCII("X-Api-Key", "X-Api-Ke"));
  EXPECT_FALSE(EqualFoldASCII("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
}

TEST(TextTest, DecodesOnlyValidUTF8) {
  struct Case {
    std::string_view bytes;
    char32_t codePoint;
    std::size_t length;  // 0: not valid
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\x80", 0, 0},              // a continuation byte
      {"\xC1\xBF", 0, 0},          // overlong two bytes
      {"\xE0\x9F\xBF", 0, 0},      // overlong three bytes
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four bytes
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\xFF", 0, 0},
  };
  for (const Case& c : cases) {
    Decoded decoded = DecodeUTF8(c.bytes);
    EXPECT_EQ(decoded.length, c.length) << c.bytes;
    if (c.length > 0) {
      EXPECT_EQ(decoded.codePoint, c.codePoint) << c.bytes;
    }
  }
  EXPECT_TRUE(IsValidUTF8("plain \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUTF8("ends \xE2\x82"));
}

TEST(TextTest, MeasuresTheValidStartOfASequence) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"a", 1},
      {"\xC3\xA9x", 2},  // a whole sequence
      {"\xF0\x9F\x98\x80", 4},
      {"\xE2\x82", 2},       // cut short by the end of the bytes
      {"\xF0\x9F\x98x", 3},  // cut short by a byte that does not continue it
      {"\xE0\xA0", 2},       // the narrow second-byte ranges
      {"\xF0\x90", 2},
      {"\xED\x9F", 2},
      {"\xF4\x8F", 2},
      {"\xE0\x9F\xBF", 1},      // overlong: the first byte alone
      {"\xED\xA0\x80", 1},      // a surrogate
      {"\xF4\x90\x80\x80", 1},  // above U+10FFFF
      {"\x80", 0},
      {"\xC0\x80", 0},
      {"\xF5\x80", 0},
  };
  for (const auto& [bytes, length] : cases) {
    EXPECT_EQ(PrefixLengthUTF8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              length)
        << bytes;
  }
}

TEST(TextTest, EncodingRoundTrips) {
  for (char32_t cp : {U'\u0000', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFD',
                      U'\U00010000', U'\U0010FFFF'}) {
    std::string bytes;
    AppendUTF8(bytes, cp);
    Decoded decoded = DecodeUTF8(bytes);
    EXPECT_EQ(decoded.length, bytes.size());
    EXPECT_EQ(decoded.codePoint, cp);
  }
  EXPECT_EQ(DecodeUTF8(kReplacementCharacter).codePoint, U'\uFFFD');
}

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace(" \t\v\f\r\n\xc2\x85x y\xe2\x80\x89\xe3\x80\x80"), "x y");
  EXPECT_EQ(TrimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero width space is not white space
  EXPECT_EQ(TrimSpace("x\xff "), "x\xff");
  EXPECT_EQ(TrimSpace("\xa0x"), "\xa0x");  // a stray byte is not a space
  EXPECT_EQ(TrimSpace("  "), "");
  // The ASCII form keeps the start, and Unicode spaces.
  EXPECT_EQ(TrimEndASCIISpace("\tx y \t\n\v\f\r"), "\tx y");
  EXPECT_EQ(TrimEndASCIISpace("x\xc2\xa0"), "x\xc2\xa0");
  EXPECT_EQ(TrimEndASCIISpace(" \n"), "");
}

TEST(TextTest, LowerCasesSystemErrorTexts) {
  EXPECT_EQ(LowerSystemErrorText("No such file or directory"), "no such file or directory");
  EXPECT_EQ(LowerSystemErrorText("EOF reached"), "EOF reached");
  EXPECT_EQ(LowerSystemErrorText("already lower"), "already lower");
  std::string text = SystemErrorText(ENOENT);
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(text[0] >= 'A' && text[0] <= 'Z' && text.size() > 1 && text[1] >= 'a' &&
               text[1] <= 'z');
}

}  // namespace
}  // namespace tarvaneapi::text
