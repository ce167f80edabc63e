#include "tarvaneapi/text.hpp"

#include <algorithm>
#include <cstring>

namespace tarvaneapi::text {

std::string LowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

std::string UpperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperASCII(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

std::size_t PrefixLengthUTF8(const unsigned char* p, std::size_t n) {
  // The rule stays in SequenceLengthUTF8: the first k bytes agree with a valid sequence when,
  // followed by bytes that such a sequence can have there, they make one of k bytes or more.
  // The second byte's range depends on the first; one of these three always fits.
  static constexpr unsigned char kSecondBytes[] = {0x80, 0x90, 0xA0};
  std::size_t agreeing = 0;
  for (std::size_t k = 1; k <= std::min<std::size_t>(n, 4); ++k) {
    bool agrees = false;
    for (unsigned char second : kSecondBytes) {
      unsigned char bytes[4] = {0, second, 0x80, 0x80};
      std::copy(p, p + k, bytes);
      agrees = agrees || SequenceLengthUTF8(bytes, 4) >= k;
    }
    if (!agrees) break;
    agreeing = k;
  }
  return agreeing;
}

bool IsValidUTF8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = DecodeUTF8(text, at).length;
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    Decoded front = DecodeUTF8(text);
    if (front.length == 0 || !IsUnicodeSpace(front.codePoint)) break;
    text.remove_prefix(front.length);
  }
  while (!text.empty()) {
    // The start of the last code point: at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    Decoded back = DecodeUTF8(text, start);
    if (back.length == 0 || start + back.length != text.size() || !IsUnicodeSpace(back.codePoint)) {
      break;
    }
    text.remove_suffix(back.length);
  }
  return text;
}

std::string_view TrimEndASCIISpace(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\n\v\f\r");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string LowerSystemErrorText(std::string_view text) {
  std::string out(text);
  // The C library capitalises its texts; a capital that starts an abbreviation ("EOF") stays.
  if (out.size() > 1 && out[0] >= 'A' && out[0] <= 'Z' && out[1] >= 'a' && out[1] <= 'z') {
    out[0] = LowerASCII(out[0]);
  }
  return out;
}

std::string SystemErrorText(int errorNumber) {
  return LowerSystemErrorText(std::strerror(errorNumber));
}

}  // namespace tarvaneapi::text
