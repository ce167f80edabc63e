// Windows: Winsock, files by handle with LockFileEx and FlushFileBuffers, the console's
// control handler, and UTF-16 for every name given to the system.
#include <winsock2.h>
#include <ws2tcpip.h>
// <windows.h> after Winsock's headers.
#include <windows.h>
// <shellapi.h> needs <windows.h> first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <set>

#include "system/system.hpp"
#include "tarvaneapi/utf16.hpp"

namespace tarvane::emulator::system {

namespace {

using Fail = std::unexpected<std::string>;

// The reason of an error code of Windows or of Winsock: in the words of the C library where the
// cause is the same, so that messages read as on Linux; else the system's own text.
std::string Reason(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case WSAEACCES:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAEAFNOSUPPORT:
      return "Address family not supported by protocol";
    case WSAEMFILE:
      return "Too many open files";
    case WSAENOBUFS:
      return "No buffer space available";
    default:
      break;
  }
  wchar_t* text = nullptr;
  DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason =
      size > 0 && text ? tarvaneapi::Utf16ToUtf8(std::wstring_view(text, size)) : "";
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

// ---- The stop request

HANDLE StopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      SetEvent(StopEvent());
      return TRUE;
    default:
      return FALSE;
  }
}

// ---- Sockets whose reading side was shut down. A wait for them to read ends, as it does
// elsewhere: Windows may leave a wait for such a socket waiting.

std::mutex shutMutex;
std::set<Socket> shutForReading;

bool IsShutForReading(Socket socket) {
  std::lock_guard lock(shutMutex);
  return shutForReading.contains(socket);
}

// Every wait is in slices of this length, so that a shutdown is seen soon.
constexpr std::chrono::milliseconds kWaitSlice{50};

}  // namespace

std::vector<std::string> CommandLineWords(int, char**) {
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return words;
  for (int i = 1; i < count; ++i)
    words.push_back(tarvaneapi::Utf16ToUtf8(std::wstring_view(argv[i])));
  LocalFree(argv);
  return words;
}

std::expected<void, std::string> PrepareProcess() {
  // Lines end with "\n" alone, as on Linux.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  WSADATA data;
  if (int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0)
    return Fail("cannot start Winsock: " + Reason(static_cast<DWORD>(error)));
  return {};
}

void WatchStop() {
  StopEvent();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void AwaitStop() {
  WaitForSingleObject(StopEvent(), INFINITE);
}

void EndStopWait() {
  SetEvent(StopEvent());
}

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

std::tm UtcTime(std::time_t seconds) {
  std::tm parts{};
  gmtime_s(&parts, &seconds);
  return parts;
}

std::filesystem::path FilePath(const std::string& utf8) {
  return std::filesystem::path(tarvaneapi::Utf8ToUtf16(utf8));
}

// ---- Sockets

bool IsLoopback(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::expected<Socket, std::string> Listen(const std::string& host, int port) {
  sockaddr_storage address{};
  int size = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof *v6;
  } else {
    return Fail("Invalid argument");
  }
  SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Fail(Reason(static_cast<DWORD>(WSAGetLastError())));
  // Windows lets a socket with SO_REUSEADDR take a port that another one listens on; this
  // option refuses that, as Linux does.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  if (family == AF_INET6)
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(s, 128) != 0) {
    DWORD error = static_cast<DWORD>(WSAGetLastError());
    closesocket(s);
    return Fail(Reason(error));
  }
  return static_cast<Socket>(s);
}

int LocalPort(Socket socket) {
  sockaddr_storage bound{};
  int size = sizeof bound;
  getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size);
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

Socket Accept(Socket listener, bool& retryAtOnce) {
  SOCKET s = accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    int error = WSAGetLastError();
    retryAtOnce = error == WSAEINTR || error == WSAEWOULDBLOCK || error == WSAECONNRESET;
    return kNoSocket;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<Socket>(s);
}

long Receive(Socket socket, char* data, std::size_t size) {
  int got = recv(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (got != SOCKET_ERROR) return got;
  int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR ? kRetry : kFailed;
}

long SendSome(Socket socket, const char* data, std::size_t size) {
  int sent = send(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (sent != SOCKET_ERROR) return sent;
  int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR ? kRetry : kFailed;
}

bool Wait(Socket socket, bool write, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!write && IsShutForReading(socket)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    WSAPOLLFD p{};
    p.fd = socket;
    p.events = write ? POLLWRNORM : POLLRDNORM;
    int ready = WSAPoll(&p, 1, static_cast<INT>(std::min(left, kWaitSlice).count()));
    if (ready > 0) return true;
    if (ready < 0 && WSAGetLastError() != WSAEINTR) return false;
    if (left <= kWaitSlice) return false;
  }
}

void ShutdownRead(Socket socket) {
  {
    std::lock_guard lock(shutMutex);
    shutForReading.insert(socket);
  }
  shutdown(socket, SD_RECEIVE);
}

void ShutdownWrite(Socket socket) {
  shutdown(socket, SD_SEND);
}

void ShutdownBoth(Socket socket) {
  {
    std::lock_guard lock(shutMutex);
    shutForReading.insert(socket);
  }
  shutdown(socket, SD_BOTH);
}

void Close(Socket socket) {
  {
    std::lock_guard lock(shutMutex);
    shutForReading.erase(socket);
  }
  closesocket(socket);
}

// A datagram socket on loopback that sends to itself: Winsock waits for sockets only.
Waker::Waker() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    error_ =
        "cannot make a socket to wake the server: " + Reason(static_cast<DWORD>(WSAGetLastError()));
    if (s != INVALID_SOCKET) closesocket(s);
    return;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  read_ = write_ = static_cast<Socket>(s);
}

Waker::~Waker() {
  if (read_ != kNoSocket) closesocket(read_);
}

void Waker::Wake() {
  if (write_ == kNoSocket) return;
  char byte = 0;
  send(write_, &byte, 1, 0);
}

bool Waker::AwaitClient(Socket listener) {
  WSAPOLLFD waits[2] = {};
  waits[0].fd = listener;
  waits[0].events = POLLRDNORM;
  waits[1].fd = read_;
  waits[1].events = POLLRDNORM;
  int ready = WSAPoll(waits, read_ == kNoSocket ? 1 : 2, -1);
  return ready > 0 && (waits[0].revents & POLLRDNORM);
}

// ---- Files

namespace {

// The byte that holds the lock: far beyond any state file's end, so that the lock (which
// Windows enforces on the bytes it covers) never keeps another program from reading the file.
constexpr DWORD kLockOffsetHigh = 0x40000000;

HANDLE OpenHandle(const std::string& path, DWORD disposition) {
  return CreateFileW(tarvaneapi::Utf8ToUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    valid_ = other.valid_;
    other.valid_ = false;
  }
  return *this;
}

void File::Close() {
  if (valid_) CloseHandle(handle_);
  valid_ = false;
  handle_ = INVALID_HANDLE_VALUE;
}

std::expected<File, std::string> File::OpenOrCreate(const std::string& path) {
  DWORD attributes = GetFileAttributesW(tarvaneapi::Utf8ToUtf16(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Fail("Is a directory");
  HANDLE handle = OpenHandle(path, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return Fail(Reason(GetLastError()));
  File file;
  file.handle_ = handle;
  file.valid_ = true;
  // A device (NUL, CON) or a pipe.
  if (GetFileType(handle) != FILE_TYPE_DISK) return Fail("not a regular file");
  return file;
}

std::expected<File, std::string> File::CreateReplacement(const std::string& path, const File&) {
  // Its permissions are those that the folder gives a new file.
  HANDLE handle = OpenHandle(path, CREATE_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return Fail(Reason(GetLastError()));
  File file;
  file.handle_ = handle;
  file.valid_ = true;
  return file;
}

std::expected<void, std::string> File::Lock(bool& held, long& holder) {
  held = false;
  holder = 0;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return {};
  DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
    // Windows does not tell who holds a lock.
    held = true;
    return Fail("locked");
  }
  return Fail(Reason(error));
}

bool File::IsNamedBy(const std::string& path) const {
  HANDLE named = CreateFileW(tarvaneapi::Utf8ToUtf16(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  bool same = GetFileInformationByHandle(handle_, &a) && GetFileInformationByHandle(named, &b) &&
              a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
              a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

std::expected<std::size_t, std::string> File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) return Fail(Reason(GetLastError()));
  return static_cast<std::size_t>(size.QuadPart);
}

std::expected<std::size_t, std::string> File::ReadAt(char* data, std::size_t size,
                                                     std::uint64_t offset) const {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (ReadFile(handle_, data, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)), &got, &at))
    return got;
  DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF) return 0;
  return Fail(Reason(error));
}

std::expected<void, std::string> File::WriteAt(std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    if (!WriteFile(handle_, bytes.data(), size, &written, &at)) return Fail(Reason(GetLastError()));
    if (written == 0) return Fail("Input/output error");
    bytes.remove_prefix(written);
    offset += written;
  }
  return {};
}

std::expected<void, std::string> File::Truncate(std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_))
    return Fail(Reason(GetLastError()));
  return {};
}

std::expected<void, std::string> File::Sync() {
  if (!FlushFileBuffers(handle_)) return Fail(Reason(GetLastError()));
  return {};
}

std::expected<void, std::string> Replace(const std::string& from, const std::string& to,
                                         File& current) {
  std::wstring source = tarvaneapi::Utf8ToUtf16(from), target = tarvaneapi::Utf8ToUtf16(to);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(source.c_str(), target.c_str(), flags)) return {};
  DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return Fail(Reason(error));
  // Windows replaces no file that is open: the old one is closed first, which ends its lock for
  // that moment. The new file is locked already, and an emulator that takes the old file's lock
  // in that moment finds that the path names another file once it is renamed, and tries again.
  current.Close();
  if (MoveFileExW(source.c_str(), target.c_str(), flags)) return {};
  error = GetLastError();
  // Not replaced (another program holds the old file open): it is opened and locked again. If
  // that fails too, every change fails to save, and is not applied, until the emulator stops.
  if (auto reopened = File::OpenOrCreate(to)) {
    bool held = false;
    long holder = 0;
    if (reopened->Lock(held, holder)) current = std::move(*reopened);
  }
  return Fail(Reason(error));
}

void RemoveFile(const std::string& path) {
  DeleteFileW(tarvaneapi::Utf8ToUtf16(path).c_str());
}

}  // namespace tarvane::emulator::system
