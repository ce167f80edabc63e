#include "commandline/quote.hpp"

#include <cstdint>

namespace tarvane::commandline {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Decodes the UTF-8 sequence at the start of `text`; false for a byte that begins none
// (overlong forms, surrogates and values past U+10FFFF are no sequence).
bool Decode(std::string_view text, char32_t& codePoint, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t first = byte(0);
  if (first < 0x80) {
    codePoint = first;
    length = 1;
    return true;
  }
  std::size_t n;
  char32_t min;
  if ((first & 0xe0) == 0xc0) {
    n = 2, codePoint = first & 0x1f, min = 0x80;
  } else if ((first & 0xf0) == 0xe0) {
    n = 3, codePoint = first & 0x0f, min = 0x800;
  } else if ((first & 0xf8) == 0xf0) {
    n = 4, codePoint = first & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (text.size() < n) return false;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return false;
    codePoint = (codePoint << 6) | (byte(i) & 0x3f);
  }
  if (codePoint < min || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
    return false;
  }
  length = n;
  return true;
}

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
  if (c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || (c & 0xfffe) == 0xfffe) return false;
  if (c >= 0xe000 && c <= 0xf8ff) return false;  // private use
  if (c >= 0xf0000) return false;                // private use planes
  return true;
}

void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xf];
}

// Appends the text with escapes for a literal delimited by `delimiter`.
void AppendEscaped(std::string& out, std::string_view text, char delimiter) {
  while (!text.empty()) {
    char32_t c;
    std::size_t length;
    if (!Decode(text, c, length)) {
      out += "\\x";
      AppendHex(out, static_cast<std::uint8_t>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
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
    char32_t c;
    std::size_t length;
    if (!Decode(text, c, length)) return false;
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
  char32_t c;
  std::size_t length;
  return Decode(text, c, length) ? length : 1;
}

}  // namespace tarvane::commandline
