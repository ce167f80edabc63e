#include <windows.h>

#include "platform/platform.hpp"

namespace tarvane::platform {

// The roaming application data folder, from the environment variable AppData; the empty text
// when it is unset or empty.
std::string userConfigDir() {
  DWORD size = GetEnvironmentVariableW(L"AppData", nullptr, 0);
  if (size <= 1) return "";
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(L"AppData", value.data(), size);
  if (length == 0 || length >= size) return "";
  value.resize(length);
  return utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
}

}  // namespace tarvane::platform
