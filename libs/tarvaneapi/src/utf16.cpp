/*
 * Converts between UTF-16 and UTF-8, putting U+FFFD in place of malformed input instead of
 * failing.
 */
#include "tarvaneapi/utf16.hpp"

#include "tarvaneapi/text.hpp"

namespace tarvaneapi {

namespace {

constexpr char32_t kReplacement = 0xfffd;

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] <= 0xdfff) {
      // Each half carries ten bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      // A surrogate without its partner has no UTF-8 form.
      c = kReplacement;
    }
    text::AppendUTF8(out, c);
  }
  return out;
}

std::wstring Utf8ToUtf16(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  auto put = [&](char32_t c) {
    // Where wchar_t has four bytes, the code point is stored whole.
    if (c >= 0x10000 && sizeof(wchar_t) == 2) {
      out += static_cast<wchar_t>(0xd800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      out += static_cast<wchar_t>(c);
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    // A byte that does not start a valid sequence stands for one replacement character.
    text::Decoded decoded = text::DecodeUTF8(text, i);
    put(decoded.length == 0 ? kReplacement : decoded.codePoint);
    // Advancing by one byte after a failure keeps the loop moving and retries at the next byte.
    i += decoded.length == 0 ? 1 : decoded.length;
  }
  return out;
}

}  // namespace tarvaneapi
