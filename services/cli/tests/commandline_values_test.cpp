// Value syntaxes (booleans, durations) and the duration text form.
#include <gtest/gtest.h>

#include "commandline/quote.hpp"
#include "commandline/values.hpp"

namespace {

namespace cl = tarvane::commandline;
using std::chrono::nanoseconds;

TEST(Values, Booleans) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(cl::ParseBool(text), true) << text;
  }
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(cl::ParseBool(text), false) << text;
  }
  // Letter case is not folded and spaces are not cut, so tRUE and " true" fail.
  for (const char* text : {"", "yes", "no", "tRUE", "2", " true"}) {
    auto parsed = cl::ParseBool(text);
    // error() may be read only when no value is present, so the test has to stop here if parsing
    // succeeded.
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "boolean: parsing " + cl::Quote(text) + ": invalid syntax");
  }
}

TEST(Values, DurationsThatParse) {
  constexpr std::int64_t s = 1'000'000'000;
  // Counts are nanoseconds. Parts add up: 1h1m1s is 3661 seconds, and 1ms1us1ns adds 1,001,001.
  // Digits past the nanosecond are cut. The magnitude 9223372036854775808 fits only with a minus
  // sign, so INT64_MIN parses while the same number without the sign fails in DurationErrors.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"1h30m", 5400 * s},
      {"1.5h", 5400 * s},
      {"-90s", -90 * s},
      {"300ms", 300'000'000},
      {"+2m", 120 * s},
      {".5s", s / 2},
      {"5.s", 5 * s},
      {"1ns", 1},
      {"1us", 1000},
      {"1\u00b5s", 1000},
      {"1\u03bcs", 1000},
      {"1h1m1s1ms1us1ns", 3661 * s + 1'001'001},
      {"0.3333333333s", 333'333'333},  // cut, not rounded
      {"1.0000000009s", s},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"0.000000000000000000000000001s", 0},
  };
  for (const auto& [text, count] : cases) {
    EXPECT_EQ(cl::ParseDuration(text), nanoseconds(count)) << text;
  }
}

TEST(Values, DurationErrors) {
  // In 1h-5m the unit runs up to the next digit, so "h-" is named. A single 0 may go without a
  // unit, 00 may not. 5000000h is 1.8e19 nanoseconds, past the signed limit of about 9.2e18, and
  // twice that also passes the unsigned 64-bit limit. Unlike cl::Quote, these messages escape a
  // two-byte letter and a tab byte by byte, as \xc3\xa9\x09.
  const std::pair<const char*, const char*> cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"+", R"(time: invalid duration "+")"},
      {".s", R"(time: invalid duration ".s")"},
      {" 5s", R"(time: invalid duration " 5s")"},
      {"x5s", R"(time: invalid duration "x5s")"},
      {"h", R"(time: invalid duration "h")"},
      {"1h-5m", R"(time: unknown unit "h-" in duration "1h-5m")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"5000000h5000000h", R"(time: invalid duration "5000000h5000000h")"},
      {"\xff", R"(time: invalid duration "\xff")"},
      {"90", R"(time: missing unit in duration "90")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"5x", R"(time: unknown unit "x" in duration "5x")"},
      {"2d", R"(time: unknown unit "d" in duration "2d")"},
      {"1H", R"(time: unknown unit "H" in duration "1H")"},
      {"5 s", R"(time: unknown unit " s" in duration "5 s")"},
      {"1\"\\", R"(time: unknown unit "\"\\" in duration "1\"\\")"},
      {"1\xc3\xa9\t", R"(time: unknown unit "\xc3\xa9\x09" in duration "1\xc3\xa9\x09")"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = cl::ParseDuration(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

TEST(Values, DurationTextForm) {
  constexpr std::int64_t s = 1'000'000'000;
  // Leading zero units are dropped but those after the first are kept, so 3600 seconds is 1h0m0s.
  // Below one second the unit changes to ms, µs or ns. INT64_MIN has no positive counterpart in
  // the signed type, so a plain negation before printing would overflow; its text ends in 808, one
  // more than that of INT64_MAX.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0s"},
      {60 * s, "1m0s"},
      {5400 * s, "1h30m0s"},
      {3600 * s, "1h0m0s"},
      {90 * s + s / 2, "1m30.5s"},
      {s, "1s"},
      {-5 * s, "-5s"},
      {1500'000, "1.5ms"},
      {1500, "1.5\u00b5s"},
      {2, "2ns"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(cl::FormatDuration(nanoseconds(count)), text) << count;
  }
}

}  // namespace
