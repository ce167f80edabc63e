// The two number forms, both built on the shortest decimal digits that read back as the same
// double.
#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tarvaneapi {
namespace {

// value = 0.d1d2...dn * 10^(exponent + 1), i.e. d1.d2...dn * 10^exponent.
struct Decimal {
  char digits[20];
  int count = 0;
  int exponent = 0;
};

// Expects a finite magnitude above zero, since callers deal with zero, NaN, infinities and the
// sign first. 1234.5 prints as 1.2345e+03, which gives digits 12345, count 5 and exponent 3.
Decimal ShortestDigits(double magnitude) {
  char buf[kNumberBufferSize];
  auto end = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific).ptr;
  Decimal d;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), end, d.exponent);
  return d;
}

char* Copy(char* out, const char* s, int n) {
  std::memcpy(out, s, static_cast<std::size_t>(n));
  return out + n;
}

char* WritePlain(char* out, const Decimal& d) {
  if (d.exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    // Exponent -4 with digits 12 puts three zeros after the point: 0.00012.
    for (int i = -1; i > d.exponent; --i) *out++ = '0';
    return Copy(out, d.digits, d.count);
  }
  int whole = d.exponent + 1;
  // No fraction is left, so zeros fill the places up to the units: digits 15 with exponent 7 give
  // 15000000.
  if (d.count <= whole) {
    out = Copy(out, d.digits, d.count);
    for (int i = d.count; i < whole; ++i) *out++ = '0';
    return out;
  }
  out = Copy(out, d.digits, whole);
  *out++ = '.';
  return Copy(out, d.digits + whole, d.count - whole);
}

char* WriteExponent(char* out, const Decimal& d, int minExponentDigits) {
  *out++ = d.digits[0];
  if (d.count > 1) {
    *out++ = '.';
    out = Copy(out, d.digits + 1, d.count - 1);
  }
  *out++ = 'e';
  *out++ = d.exponent < 0 ? '-' : '+';
  // The sign is already out; a double's decimal exponent has at most three digits, so four places
  // suffice.
  int e = std::abs(d.exponent);
  if (e < 10 && minExponentDigits == 2) *out++ = '0';
  return std::to_chars(out, out + 4, e).ptr;
}

// The number must be whole and its magnitude must fit 64 bits; both callers test this first.
char* WriteInteger(char* out, double number) {
  if (number < 0) *out++ = '-';
  return std::to_chars(out, out + 24, static_cast<unsigned long long>(std::fabs(number))).ptr;
}

// Zero, and values that no JSON text holds; true when handled.
bool WriteSpecial(char*& out, double number, bool json) {
  const char* text = nullptr;
  // Negative zero also equals 0, so signbit picks its text.
  if (number == 0) {
    text = std::signbit(number) ? "-0" : "0";
  } else if (std::isnan(number)) {
    text = json ? "null" : "NaN";
  } else if (std::isinf(number)) {
    text = json ? "null" : number > 0 ? "+Inf" : "-Inf";
  } else {
    return false;
  }
  out = Copy(out, text, static_cast<int>(std::strlen(text)));
  return true;
}

}  // namespace

char* WriteShortNumber(char* out, double number) {
  if (WriteSpecial(out, number, false)) return out;
  if (number == std::trunc(number) && std::fabs(number) < 1e6) return WriteInteger(out, number);
  if (number < 0) *out++ = '-';
  Decimal d = ShortestDigits(std::fabs(number));
  // 123456.5 has exponent 5 and stays plain; 1000000 has exponent 6 and becomes 1e+06.
  if (d.exponent < -4 || d.exponent >= 6) return WriteExponent(out, d, 2);
  return WritePlain(out, d);
}

char* WriteJSONNumber(char* out, double number) {
  if (WriteSpecial(out, number, true)) return out;
  double magnitude = std::fabs(number);
  // Below 2^53 neighbouring doubles are at most 1 apart, so the exact integer has the same digits
  // as the shortest form. Above it they can differ: 2^60 goes through ShortestDigits and ends in
  // 847000, not 846976.
  if (number == std::trunc(number) && magnitude < 9007199254740992.0) {
    return WriteInteger(out, number);
  }
  if (number < 0) *out++ = '-';
  Decimal d = ShortestDigits(magnitude);
  if (magnitude >= 1e-6 && magnitude < 1e21) return WritePlain(out, d);
  return WriteExponent(out, d, 1);
}

}  // namespace tarvaneapi
