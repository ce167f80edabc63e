#include <windows.h>
// The C library's descriptor calls.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "tarvaneapi/utf16.hpp"

namespace tarvane::platform {

namespace {

FileInfo InfoOf(const struct _stat64& st) {
  return {.directory = (st.st_mode & _S_IFMT) == _S_IFDIR,
          .regular = (st.st_mode & _S_IFMT) == _S_IFREG,
          .mode = static_cast<unsigned>(st.st_mode & 0777)};
}

}  // namespace

// The C library counts in unsigned int; larger requests are served in parts by the callers'
// loops.
constexpr std::size_t kMaxTransfer = 1u << 30;
// A console is written in pieces of at most this many bytes (older consoles refuse large
// writes).
constexpr std::size_t kMaxConsoleWrite = 16 << 10;

namespace {

// The standard handle if it is a console, else null.
HANDLE ConsoleHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The console behind a standard descriptor, asked once; null for any other descriptor and for
// one that is not a console.
HANDLE ConsoleOf(int fd) {
  static const HANDLE consoles[3] = {ConsoleHandle(STD_INPUT_HANDLE),
                                     ConsoleHandle(STD_OUTPUT_HANDLE),
                                     ConsoleHandle(STD_ERROR_HANDLE)};
  return fd >= 0 && fd <= 2 ? consoles[fd] : nullptr;
}

void SetErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_OPERATION_ABORTED:
      errno = ECANCELED;
      break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      errno = EPIPE;
      break;
    default:
      errno = EIO;
  }
}

// How many of `bytes` end with a whole UTF-8 sequence: a sequence begun in the last three
// bytes and not finished there is left for the next write.
std::size_t WholeSequences(std::string_view bytes) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xc0) == 0x80) continue;
    std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

// Writes UTF-8 text to a console as UTF-16, whatever its code page; bytes that are not UTF-8
// show as U+FFFD. Returns how many bytes were written.
long long WriteConsoleText(HANDLE console, const char* data, std::size_t size) {
  std::string_view bytes(data, std::min(size, kMaxConsoleWrite));
  // A sequence that is all there is goes out as it is (as replacement characters).
  if (std::size_t whole = WholeSequences(bytes); whole > 0) bytes = bytes.substr(0, whole);
  std::wstring wide = tarvaneapi::Utf8ToUtf16(bytes);
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                       &written, nullptr)) {
      SetErrnoOf(GetLastError());
      return -1;
    }
    if (written == 0) {
      errno = EIO;
      return -1;
    }
    done += written;
  }
  return static_cast<long long>(bytes.size());
}

// Reads a console's UTF-16 text as UTF-8, whatever its code page. A line that begins with
// Ctrl-Z ends the input, as in the console's byte reads.
long long ReadConsoleText(HANDLE console, char* data, std::size_t size) {
  // Text read and not handed out yet, and the first half of a surrogate pair split between
  // reads. Only the command's thread reads standard input.
  static std::string pending;
  static std::u16string half;
  while (pending.empty()) {
    char16_t wide[4096];
    DWORD got = 0;
    if (!ReadConsoleW(console, wide, 4096, &got, nullptr)) {
      SetErrnoOf(GetLastError());
      return -1;
    }
    if (got == 0 || (half.empty() && wide[0] == 0x1a)) return 0;
    std::u16string text = std::move(half);
    half.clear();
    text.append(wide, got);
    if (text.back() >= 0xd800 && text.back() <= 0xdbff) {
      half = text.back();
      text.pop_back();
    }
    pending = tarvaneapi::Utf16ToUtf8(text);
  }
  std::size_t n = std::min(size, pending.size());
  std::copy_n(pending.data(), n, data);
  pending.erase(0, n);
  return static_cast<long long>(n);
}

}  // namespace

long long ReadDescriptor(int fd, char* data, std::size_t size) {
  if (HANDLE console = ConsoleOf(fd)) return ReadConsoleText(console, data, size);
  return ::_read(fd, data, static_cast<unsigned>(std::min(size, kMaxTransfer)));
}

long long WriteDescriptor(int fd, const char* data, std::size_t size) {
  if (HANDLE console = ConsoleOf(fd)) return WriteConsoleText(console, data, size);
  return ::_write(fd, data, static_cast<unsigned>(std::min(size, kMaxTransfer)));
}

int CloseDescriptor(int fd) {
  return ::_close(fd);
}

int OpenForReading(const std::string& path, bool) {
  return ::_wopen(tarvaneapi::Utf8ToUtf16(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int OpenForAppending(const std::string& path) {
  return ::_wopen(tarvaneapi::Utf8ToUtf16(path).c_str(),
                  _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int OpenForWriting(const std::string& path) {
  return ::_wopen(tarvaneapi::Utf8ToUtf16(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

std::optional<FileInfo> FileInfoOf(const std::string& path) {
  struct _stat64 st {};
  if (::_wstat64(tarvaneapi::Utf8ToUtf16(path).c_str(), &st) != 0) return std::nullopt;
  return InfoOf(st);
}

std::optional<FileInfo> FileInfoOf(int fd) {
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return std::nullopt;
  return InfoOf(st);
}

std::optional<FileInfo> LinkInfo(const std::string& path) {
  std::error_code ec;
  std::filesystem::path name(std::u8string(path.begin(), path.end()));
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(name, ec))) {
    return FileInfo{.link = true};
  }
  return FileInfoOf(path);
}

int MakeDirectory(const std::string& path) {
  return ::_wmkdir(tarvaneapi::Utf8ToUtf16(path).c_str());
}

int MakeTempFile(std::string& path, int& hold) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string base = path.substr(0, path.size() - 6);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base;
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    std::wstring wide = tarvaneapi::Utf8ToUtf16(name);
    // Open for writing from its creation on, the file is never one that the sweep can open.
    int fd = ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    // The hold keeps it open after `fd` is closed; it lets the rename and the removal through.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    hold = handle == INVALID_HANDLE_VALUE
               ? -1
               : ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (hold < 0) {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
      ::_close(fd);
      ::_wunlink(wide.c_str());
      errno = EACCES;
      return -1;
    }
    path = std::move(name);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Windows keeps no Unix permission bits; the user's profile folder is private already.
int SetFileMode(int, unsigned) {
  return 0;
}

int SyncFile(int fd) {
  return ::_commit(fd);
}

int RenameOver(const std::string& from, const std::string& to) {
  std::wstring source = tarvaneapi::Utf8ToUtf16(from);
  std::wstring target = tarvaneapi::Utf8ToUtf16(to);
  // Another run may have the target open for a moment (reading it, or checking that it may be
  // written), which blocks a replacement until it closes it.
  constexpr int kAttempts = 40;
  constexpr DWORD kPauseMs = 25;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    DWORD error = GetLastError();
    bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!busy || attempt == kAttempts) {
      errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
              : error == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                             : EIO;
      return -1;
    }
    Sleep(kPauseMs);
  }
}

int RemoveFile(const std::string& path) {
  return ::_wunlink(tarvaneapi::Utf8ToUtf16(path).c_str());
}

bool RemoveLeftover(const std::string& path, bool (*written)(std::string_view bytes)) {
  // More than any settings file the tool writes: a larger file is not one of its own.
  constexpr unsigned long long kMostBytes = 256 << 10;
  // Shared with no one: a file that any process has open, as a run has its own temporary file
  // until the rename, cannot be opened at all, and nothing can open this one meanwhile.
  HANDLE file = CreateFileW(tarvaneapi::Utf8ToUtf16(path).c_str(), GENERIC_READ | DELETE, 0,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool removed = false;
  if (GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nNumberOfLinks == 1) {
    unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size <= kMostBytes) {
      std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
      std::size_t got = 0;
      for (DWORD n = 0;
           got < bytes.size() &&
           ReadFile(file, &bytes[got], static_cast<DWORD>(bytes.size() - got), &n, nullptr) &&
           n > 0;)
        got += n;
      FILE_DISPOSITION_INFO disposition{TRUE};
      removed =
          got == size && written(std::string_view(bytes.data(), got)) &&
          SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
  }
  CloseHandle(file);
  return removed;
}

void SyncDirectory(const std::string&) {}

}  // namespace tarvane::platform
