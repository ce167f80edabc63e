#include <windows.h>
// <shellapi.h> needs <windows.h> first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cwchar>

#include "platform/platform.hpp"
#include "tarvaneapi/utf16.hpp"

namespace tarvane::platform {

std::vector<std::string> CommandLineWords(int, char**) {
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return words;
  for (int i = 1; i < count; ++i) {
    std::wstring_view word(argv[i]);
    words.push_back(tarvaneapi::Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(word.data()), word.size())));
  }
  LocalFree(argv);
  return words;
}

// The system gives a process without standard handles no descriptors 0 to 2 that later opens
// could take.
void FillClosedStandardStreams() {}

// The console's code pages belong to its window and every program run in it: they are left as
// they are, and text reaches a console through its wide-character calls (files_windows.cpp).
void PrepareStandardStreams() {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

bool IsTerminal(int stream) {
  HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace tarvane::platform
