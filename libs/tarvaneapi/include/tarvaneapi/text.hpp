// A small text toolkit: ASCII case folding, UTF-8 decoding and encoding, Unicode white space
// and the text of a system error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvaneapi::text {

// ASCII case folding: letters A-Z and a-z change, every other byte stays as it is.
constexpr char LowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char UpperASCII(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string LowerASCII(std::string_view text);
std::string UpperASCII(std::string_view text);
// Whether the two texts are equal once ASCII letters are folded.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// One code point decoded from UTF-8: its value and the length of its sequence. A length of 0
// means that the bytes do not start a valid sequence.
struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;
};
// The length of the valid UTF-8 sequence that starts at p (at most n > 0 bytes are
// available), or 0 when the bytes there do not start one. Overlong forms, surrogates and code
// points above U+10FFFF are not valid. This is the one rule of valid UTF-8 in the project:
// the decoder below and every validator build on it.
inline std::size_t SequenceLengthUTF8(const unsigned char* p, std::size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto continues = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;  // a continuation byte, or an overlong two-byte form
  if (c < 0xE0) return continues(1) ? 2 : 0;
  if (n < 2) return 0;
  if (c < 0xF0) {
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // a surrogate
    return continues(1) && continues(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return continues(1) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}
// The code point whose sequence starts at p (at most n > 0 bytes are available).
inline Decoded DecodeUTF8(const unsigned char* p, std::size_t n) {
  std::size_t length = SequenceLengthUTF8(p, n);
  if (length <= 1) return {length == 1 ? p[0] : char32_t{0}, length};
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t codePoint = p[0] & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) codePoint = codePoint << 6 | (p[i] & 0x3F);
  return {codePoint, length};
}
// The code point that starts at byte `at` of the text (which must lie inside it).
inline Decoded DecodeUTF8(std::string_view text, std::size_t at = 0) {
  return DecodeUTF8(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at);
}
// How many of the bytes at p (at most n > 0) agree with a valid UTF-8 sequence: the length of
// the one that starts there, or else of the longest start of one that the bytes hold (0 when
// p[0] starts none). Where no sequence is whole, that start is cut short, and stands for one
// character (and a stream may hold it back for the rest).
std::size_t PrefixLengthUTF8(const unsigned char* p, std::size_t n);
// Whether the whole text is valid UTF-8.
bool IsValidUTF8(std::string_view text);

// U+FFFD, which stands in for bytes that are not UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUTF8(std::string& out, char32_t codePoint);

// Whether the code point is white space as Unicode defines it.
bool IsUnicodeSpace(char32_t codePoint);
// The text without white space (as Unicode defines it) at either end.
std::string_view TrimSpace(std::string_view text);
// The text without ASCII white space (space, \t, \n, \v, \f, \r) at its end.
std::string_view TrimEndASCIISpace(std::string_view text);

// The system's text for an error number, with its first letter in lower case when the text
// reads as a capitalised phrase ("No such file or directory" -> "no such file or directory"),
// the way the messages of this project read.
std::string SystemErrorText(int errorNumber);
// The same lower-casing for a text that names a system error.
std::string LowerSystemErrorText(std::string_view text);

}  // namespace tarvaneapi::text
