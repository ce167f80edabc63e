#include <windows.h>

#include "tarvaneapi/environment.hpp"

namespace tarvaneapi {

// Read through the wide call: the narrow environment is the ANSI code page's view of it, which
// changes non-ASCII letters and turns the rest into "?".
std::string EnvironmentVariable(std::string_view name) {
  int nameSize =
      MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (nameSize <= 0) return "";
  std::wstring wideName(static_cast<std::size_t>(nameSize), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wideName.data(),
                      nameSize);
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
  int size = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace tarvaneapi
