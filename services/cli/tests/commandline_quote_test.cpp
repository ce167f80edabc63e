// The quoting of words in messages: double, single and back quotes.
#include <gtest/gtest.h>

#include "commandline/quote.hpp"

namespace {

namespace cl = tarvane::commandline;

TEST(Quoting, DoubleSingleAndBackQuotes) {
  const std::pair<std::string, std::string> quoted[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"\xc3\xa9\xe2\x80\xa6", "\"\xc3\xa9\xe2\x80\xa6\""},  // printable, shown as is
      {"\xff\xc3", R"("\xff\xc3")"},                         // not UTF-8
      {"\xc2\xa0\xef\xbb\xbf", R"("\u00a0\ufeff")"},
      {"'", R"("'")"},
  };
  for (const auto& [text, expected] : quoted) EXPECT_EQ(cl::Quote(text), expected);

  EXPECT_EQ(cl::QuoteCharacter("x"), "'x'");
  EXPECT_EQ(cl::QuoteCharacter("'"), R"('\'')");
  EXPECT_EQ(cl::QuoteCharacter("\""), R"('"')");
  EXPECT_EQ(cl::QuoteCharacter("\n"), R"('\n')");

  // A back quote, a line break or a broken byte forces double quotes; a tab or an empty word does
  // not.
  std::vector<std::string> words{"foo", "a b", "tab\there", "back`quote", "nl\n", "\xff", ""};
  EXPECT_EQ(cl::BackQuotedList(words),
            "[`foo` `a b` `tab\there` \"back`quote\" \"nl\\n\" \"\\xff\" ``]");
}

}  // namespace
