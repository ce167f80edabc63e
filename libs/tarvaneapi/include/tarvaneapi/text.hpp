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
// Whether the two texts are equal once ASCII letters are folded.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// One code point decoded from UTF-8: its value and the length of its sequence. A length of 0
// means that the bytes do not start a valid sequence.
struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;
};
// The code point whose sequence starts at p (at most n > 0 bytes are available). Overlong
// forms, surrogates and code points above U+10FFFF are not valid. Every other UTF-8 reader
// of the library builds on this one.
inline Decoded DecodeUTF8(const unsigned char* p, std::size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return {c, 1};
  auto continues = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  auto bits = [&](std::size_t i) { return static_cast<char32_t>(p[i] & 0x3F); };
  if (c < 0xC2) return {};  // a continuation byte, or an overlong two-byte form
  if (c < 0xE0) {
    if (!continues(1)) return {};
    return {static_cast<char32_t>(c & 0x1F) << 6 | bits(1), 2};
  }
  if (c < 0xF0) {
    if (!continues(1) || !continues(2)) return {};
    if (c == 0xE0 && p[1] < 0xA0) return {};  // overlong
    if (c == 0xED && p[1] > 0x9F) return {};  // a surrogate
    return {static_cast<char32_t>(c & 0x0F) << 12 | bits(1) << 6 | bits(2), 3};
  }
  if (c < 0xF5) {
    if (!continues(1) || !continues(2) || !continues(3)) return {};
    if (c == 0xF0 && p[1] < 0x90) return {};  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return {};  // above U+10FFFF
    return {static_cast<char32_t>(c & 0x07) << 18 | bits(1) << 12 | bits(2) << 6 | bits(3), 4};
  }
  return {};
}
// The code point that starts at byte `at` of the text (which must lie inside it).
inline Decoded DecodeUTF8(std::string_view text, std::size_t at = 0) {
  return DecodeUTF8(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at);
}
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

// The system's text for an error number, with its first letter in lower case when the text
// reads as a capitalised phrase ("No such file or directory" -> "no such file or directory"),
// the way the messages of this project read.
std::string SystemErrorText(int errorNumber);
// The same lower-casing for a text that names a system error.
std::string LowerSystemErrorText(std::string_view text);

}  // namespace tarvaneapi::text
