/*
 * Converts text between UTF-16 and UTF-8, putting U+FFFD where the input is malformed, so neither
 * direction reports an error. Utf16ToUtf8 joins surrogate pairs into code points and encodes each
 * through AppendUtf8. Utf8ToUtf16 checks a whole sequence before decoding it, and splits large
 * code points only where wchar_t has two bytes.
 */
#include "platform/platform.hpp"

namespace tarvane::platform {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

constexpr char32_t kReplacement = 0xfffd;

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] <= 0xdfff) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::wstring Utf8ToUtf16(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  auto put = [&](char32_t c) {
    if (c >= 0x10000 && sizeof(wchar_t) == 2) {
      out += static_cast<wchar_t>(0xd800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      out += static_cast<wchar_t>(c);
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char b = byte(0);
    // C0, C1 and F5 to FF can start no valid sequence, nor can a continuation byte: length 0 marks
    // them.
    std::size_t length = b < 0x80                 ? 1
                         : b >= 0xc2 && b <= 0xdf ? 2
                         : b >= 0xe0 && b <= 0xef ? 3
                         : b >= 0xf0 && b <= 0xf4 ? 4
                                                  : 0;
    bool ok = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) ok = (byte(k) & 0xc0) == 0x80;
    // After E0 a low second byte would be an overlong form; after ED a high one would encode a
    // surrogate.
    if (ok && length == 3) ok = !(b == 0xe0 && byte(1) < 0xa0) && !(b == 0xed && byte(1) >= 0xa0);
    if (ok && length == 4) ok = !(b == 0xf0 && byte(1) < 0x90) && !(b == 0xf4 && byte(1) >= 0x90);
    if (!ok) {
      put(kReplacement);
      // Only one byte is skipped, so a valid character after a broken sequence survives: E2 82 41
      // gives two replacements, then "A".
      ++i;
      continue;
    }
    // The mask drops the length marker: for E2 82 AC it is 0x0F, leaving 2, and the loop builds
    // 0x82, then 0x20AC.
    char32_t c = length == 1 ? b : b & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3f);
    put(c);
    i += length;
  }
  return out;
}

}  // namespace tarvane::platform
