#include "commandline/values.hpp"

#include <cstdint>
#include <optional>

#include "commandline/quote.hpp"

namespace tarvane::commandline {

std::expected<bool, std::string> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::unexpected("boolean: parsing " + Quote(text) + ": invalid syntax");
}

namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // the magnitude of the smallest count

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The text in double quotes; a double quote or backslash gets a backslash, and every byte of
// a control or non-ASCII character is shown as \xNN.
std::string QuoteBytes(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::uint64_t UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return std::uint64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return std::uint64_t{3600} * 1000 * 1000 * 1000;
  return 0;
}

}  // namespace

namespace {

// One number of a duration: its whole part and its fraction (`fraction` / `scale`).
struct DurationNumber {
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  double scale = 1;
};

// Takes the digits at the front of `s`; too many for the count is no number.
std::optional<std::uint64_t> TakeWhole(std::string_view& s, bool& any) {
  std::uint64_t whole = 0;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (whole > kLimit / 10) return std::nullopt;
    whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (whole > kLimit) return std::nullopt;
  }
  any = i > 0;
  s.remove_prefix(i);
  return whole;
}

// Takes "." and the digits after it from the front of `s`; digits past what the count can
// hold are dropped.
void TakeFraction(std::string_view& s, DurationNumber& number, bool& any) {
  any = false;
  if (s.empty() || s[0] != '.') return;
  s.remove_prefix(1);
  bool full = false;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (full) continue;
    if (number.fraction > (kLimit - 1) / 10) {
      full = true;
      continue;
    }
    std::uint64_t next = number.fraction * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (next > kLimit) {
      full = true;
      continue;
    }
    number.fraction = next;
    number.scale *= 10;
  }
  any = i > 0;
  s.remove_prefix(i);
}

// Takes the unit, everything up to the next number, from the front of `s`.
std::string_view TakeUnit(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
  std::string_view unit = s.substr(0, i);
  s.remove_prefix(i);
  return unit;
}

// The number in nanoseconds of `unit`, cut to whole nanoseconds; nothing past the count.
std::optional<std::uint64_t> InNanoseconds(const DurationNumber& number, std::uint64_t unit) {
  if (number.whole > kLimit / unit) return std::nullopt;
  std::uint64_t total = number.whole * unit;
  if (number.fraction > 0) {
    total += static_cast<std::uint64_t>(static_cast<double>(number.fraction) *
                                        (static_cast<double>(unit) / number.scale));
    if (total > kLimit) return std::nullopt;
  }
  return total;
}

}  // namespace

std::expected<std::chrono::nanoseconds, std::string> ParseDuration(std::string_view text) {
  auto invalid = [&] { return std::unexpected("time: invalid duration " + QuoteBytes(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return invalid();

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return invalid();
    DurationNumber number;
    bool hasWhole = false, hasFraction = false;
    auto whole = TakeWhole(s, hasWhole);
    if (!whole) return invalid();
    number.whole = *whole;
    TakeFraction(s, number, hasFraction);
    if (!hasWhole && !hasFraction) return invalid();

    std::string_view unitText = TakeUnit(s);
    if (unitText.empty()) {
      return std::unexpected("time: missing unit in duration " + QuoteBytes(text));
    }
    std::uint64_t unit = UnitNanoseconds(unitText);
    if (unit == 0) {
      return std::unexpected("time: unknown unit " + QuoteBytes(unitText) + " in duration " +
                             QuoteBytes(text));
    }
    auto nanoseconds = InNanoseconds(number, unit);
    if (!nanoseconds || *nanoseconds > kLimit - total) return invalid();
    total += *nanoseconds;
  }
  if (negative) return std::chrono::nanoseconds{static_cast<std::int64_t>(0 - total)};
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

namespace {

// `value` / 10^digits with its fraction, trailing zeros of the fraction dropped.
std::string Decimal(std::uint64_t value, int digits) {
  std::uint64_t divisor = 1;
  for (int i = 0; i < digits; ++i) divisor *= 10;
  std::string out = std::to_string(value / divisor);
  std::uint64_t fraction = value % divisor;
  if (fraction != 0) {
    std::string fractionText = std::to_string(fraction);
    fractionText.insert(0, static_cast<std::size_t>(digits) - fractionText.size(), '0');
    while (fractionText.back() == '0') fractionText.pop_back();
    out += '.';
    out += fractionText;
  }
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  std::int64_t count = duration.count();
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (count < 0) u = 0 - u;
  std::string sign = count < 0 ? "-" : "";
  constexpr std::uint64_t second = 1000 * 1000 * 1000;
  if (u == 0) return "0s";
  if (u < second) {
    if (u < 1000) return sign + std::to_string(u) + "ns";
    if (u < 1000 * 1000) return sign + Decimal(u, 3) + "\u00b5s";
    return sign + Decimal(u, 6) + "ms";
  }
  std::string out = Decimal(u, 9) + "s";
  std::uint64_t minutes = u / second / 60;
  if (minutes > 0) {
    out = Decimal(u % (60 * second), 9) + "s";
    out.insert(0, std::to_string(minutes % 60) + "m");
    std::uint64_t hours = minutes / 60;
    if (hours > 0) out.insert(0, std::to_string(hours) + "h");
  }
  return sign + out;
}

}  // namespace tarvane::commandline
