/*
 * Produces quoted forms of text by decoding one UTF-8 sequence at a time. Quote and QuoteCharacter
 * share AppendEscaped and differ in the delimiter. BackQuote shows the text raw if CanBackQuote
 * finds nothing that forbids it and otherwise falls back on Quote; BackQuotedList does this for
 * each word. A decoded length of 0 is treated as a byte that is not valid UTF-8.
 */
#include "commandline/quote.hpp"

#include <algorithm>
#include <cstdint>

#include "tarvaneapi/text.hpp"

namespace tarvane::commandline {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Code points beyond ASCII that do not print: C1 controls, spaces other than the plain space,
// format characters and non-characters.
bool IsPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7f) return false;
  if (c >= 0x80 && c <= 0xa0) return false;
  if (c == 0xad || c == 0x1680 || c == 0x180e || c == 0x202f || c == 0x205f || c == 0x3000) {
    return false;
  }
  if ((c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
      (c >= 0x2060 && c <= 0x206f)) {
    return false;
  }
  // The mask matches the last two code points of every plane, such as U+FFFE, U+FFFF and U+1FFFF.
  if (c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || (c & 0xfffe) == 0xfffe) return false;
  if (c >= 0xe000 && c <= 0xf8ff) return false;  // private use
  if (c >= 0xf0000) return false;                // private use planes
  return true;
}

// Writes the highest digit first and keeps leading zeros: 0x7 with two digits gives "07".
void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xf];
}

// Appends the text with escapes for a literal delimited by `delimiter`.
void AppendEscaped(std::string& out, std::string_view text, char delimiter) {
  while (!text.empty()) {
    auto [c, length] = tarvaneapi::text::DecodeUTF8(text);
    // Escapes one byte and tries again at the next, so a single bad byte does not hide the valid
    // text after it.
    if (length == 0) {
      out += "\\x";
      AppendHex(out, static_cast<std::uint8_t>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    // Only the delimiter in use is escaped: Quote leaves a single quote alone, and QuoteCharacter
    // leaves a double quote alone.
    if (c == static_cast<char32_t>(delimiter) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out.append(text.substr(0, length));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x80) {
            out += "\\x";
            AppendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            AppendHex(out, c, 4);
          } else {
            out += "\\U";
            AppendHex(out, c, 8);
          }
      }
    }
    text.remove_prefix(length);
  }
}

bool CanBackQuote(std::string_view text) {
  while (!text.empty()) {
    auto [c, length] = tarvaneapi::text::DecodeUTF8(text);
    if (length == 0) return false;
    // This test is narrower than IsPrintable: U+200B, for one, passes and is shown raw.
    if (c == '`' || c == 0xfeff || (c < 0x20 && c != '\t') || c == 0x7f) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, '"');
  out += '"';
  return out;
}

std::string QuoteCharacter(std::string_view character) {
  std::string out = "'";
  AppendEscaped(out, character, '\'');
  out += '\'';
  return out;
}

std::string BackQuote(std::string_view text) {
  if (!CanBackQuote(text)) return Quote(text);
  std::string out = "`";
  out += text;
  out += '`';
  return out;
}

// Quoting each word keeps its limits visible: "a" and "b c" give [`a` `b c`]. No words give "[]".
std::string BackQuotedList(std::span<const std::string> words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += BackQuote(words[i]);
  }
  out += ']';
  return out;
}

std::size_t CharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  // The floor of 1 matters to ShortOptions, which advances by this length and would otherwise loop
  // forever on a byte that begins no sequence.
  return std::max<std::size_t>(
      tarvaneapi::text::SequenceLengthUTF8(reinterpret_cast<const unsigned char*>(text.data()),
                                           text.size()),
      1);
}

}  // namespace tarvane::commandline
