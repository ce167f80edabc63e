// The two number forms: the short one of the default rendering and the JSON one.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

// Counts the digits that carry the value: the sign, leading zeros and the point are left out, so
// "0.0001" gives 1 and "1700000000" gives 2. The text must hold a digit other than zero, or there
// is no first digit to start from.
std::size_t SignificantDigits(const std::string& text) {
  std::string mantissa = text.substr(0, text.find('e'));
  std::size_t first = mantissa.find_first_not_of("-0.");
  std::size_t last = mantissa.find_last_not_of("0.");
  // Zeros that end a plain number may merely hold places, but before an exponent they are
  // needless. They count here, so "1.20e+05" gives 3 and the comparison with a shorter text would
  // catch it.
  if (text.find('e') != std::string::npos) last = mantissa.size() - 1;
  std::size_t count = 0;
  for (std::size_t i = first; i <= last; ++i) count += mantissa[i] != '.';
  return count;
}

struct NumberCase {
  double number;
  std::string shortForm;
  std::string jsonForm;
};

TEST(ValueWrite, NumberForms) {
  // The cases sit on both sides of each switch to an exponent. The short form switches between
  // 999999 and 1000000 and between 0.0001 and 0.00001, the JSON form between 1e20 and 1e21 and
  // between 0.000001 and 1e-7. 9007199254740993 is 2^53 + 1, which no double holds, so it is
  // stored and printed as ...992.
  const NumberCase cases[] = {
      {0.0, "0", "0"},
      {-0.0, "-0", "-0"},
      {3, "3", "3"},
      {-2.5, "-2.5", "-2.5"},
      {100000, "100000", "100000"},
      {999999, "999999", "999999"},
      {1000000, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {-1234567, "-1.234567e+06", "-1234567"},
      {1700000000, "1.7e+09", "1700000000"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {0.000001, "1e-06", "0.000001"},
      {123456.7, "123456.7", "123456.7"},
      {0.1, "0.1", "0.1"},
      {9007199254740993.0, "9.007199254740992e+15", "9007199254740992"},
      {12345678901234567168.0, "1.2345678901234567e+19", "12345678901234567000"},
      {1e20, "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21"},
      {1e-7, "1e-07", "1e-7"},
      {1.5e-7, "1.5e-07", "1.5e-7"},
      {1e-10, "1e-10", "1e-10"},
      {1e100, "1e+100", "1e+100"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308", "-1.7976931348623157e+308"},
      {5e-324, "5e-324", "5e-324"},
      {0.3, "0.3", "0.3"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortNumber(c.number), c.shortForm) << c.jsonForm;
    EXPECT_EQ(JSONNumber(c.number), c.jsonForm) << c.shortForm;
  }
  // Read numbers are printed from their value, not from the digits that were sent.
  EXPECT_EQ(CompactJSON(*ReadValue("[1.50,1E2,0.0,-0.0]")), "[1.5,100,0,-0]");
}

TEST(ValueWrite, NumbersPrintAsTheShortestTextThatReadsBack) {
  std::mt19937_64 random(20240501);
  std::uniform_int_distribution<int> digitsOf(1, 17);
  std::uniform_int_distribution<int> exponentOf(-30, 30);
  for (int i = 0; i < 200000; ++i) {
    double number;
    if (i % 2 == 0) {
      // Random bits reach the whole range of doubles, very small and very large ones included.
      number = std::bit_cast<double>(random());
    } else {
      // Numbers such as APIs send: few digits and a moderate exponent.
      std::uniform_int_distribution<std::int64_t> mantissa(1, 99999999999999999);
      // The remainder keeps at most the drawn number of digits: with 3 digits the limit is 1000,
      // and 123456 becomes 456.
      std::int64_t limit = static_cast<std::int64_t>(std::pow(10, digitsOf(random)));
      number = std::stod(std::to_string(mantissa(random) % limit) + "e" +
                         std::to_string(exponentOf(random)));
    }
    // NaN and the infinities have no JSON number, and zero has no digit for SignificantDigits to
    // find.
    if (!std::isfinite(number) || number == 0) continue;
    for (const std::string& text : {ShortNumber(number), JSONNumber(number)}) {
      auto back = ReadValue(text);
      ASSERT_TRUE(back.has_value()) << text;
      ASSERT_EQ(back->AsNumber(), number) << text;
      std::size_t digits = SignificantDigits(text);
      if (digits > 1) {
        char shorter[64];
        // "%.*e" prints one digit before the point, so a precision of digits - 2 gives one digit
        // fewer in all: the 17 digits of 0.30000000000000004 become 16, which read back as 0.3. A
        // single digit cannot be shortened and would make the precision negative.
        std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits) - 2, number);
        ASSERT_NE(std::strtod(shorter, nullptr), number) << text << " could be " << shorter;
      }
    }
  }
}

}  // namespace
}  // namespace tarvaneapi
