#include <windows.h>

#include "tarvaneapi/environment.hpp"
#include "tarvaneapi/utf16.hpp"

namespace tarvaneapi {

// Read through the wide call: the narrow environment is the ANSI code page's view of it, which
// changes non-ASCII letters and turns the rest into "?".
std::string EnvironmentVariable(std::string_view name) {
  std::wstring wideName = Utf8ToUtf16(name);
  std::wstring value(128, L'\0');
  for (;;) {
    DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return "";  // unset, or set to the empty text
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    // Too small: `length` is the size it needs, terminator included. The variable may change in
    // between, so ask again.
    value.assign(length, L'\0');
  }
  return Utf16ToUtf8(value);
}

}  // namespace tarvaneapi
