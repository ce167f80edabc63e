// UTF-8 and UTF-16, the encoding of the system's wide texts on Windows (names, paths, the
// environment, the command line, WinHTTP's texts).
#pragma once

#include <cwchar>
#include <string>
#include <string_view>

namespace tarvaneapi {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// UTF-8 to the system's wide text (UTF-16 where wchar_t has 16 bits); a byte that does not
// start a valid sequence becomes U+FFFD.
std::wstring Utf8ToUtf16(std::string_view text);

#if WCHAR_MAX <= 0xFFFF
// A wide text of the system (UTF-16) to UTF-8.
inline std::string Utf16ToUtf8(std::wstring_view text) {
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

}  // namespace tarvaneapi
