// What differs per operating system, for the emulator: sockets, the state file's handle and
// lock, the process's stop request, the command line and paths. system_posix.cpp and
// system_windows.cpp implement it; everything above it is the same on every system, and so are
// the texts the user sees, except where a system cannot tell what another can (said below).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvane::emulator::system {

// ---- The process

// The words of the command line after the program name, in UTF-8: on Windows from the
// process's UTF-16 command line, elsewhere argv.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// Before anything else runs: writes to a full disk or past the file size limit fail instead of
// ending the process, the standard streams write "\n" as it is, and sockets can be used.
std::expected<void, std::string> PrepareProcess();

// From now on a stop request (SIGINT or SIGTERM; on Windows Ctrl-C, Ctrl-Break or the closing of
// the console) no longer ends the process: AwaitStop() returns instead. Call before the server's
// threads are started, which then leave the signals to AwaitStop().
void WatchStop();
// Waits for a stop request, or for EndStopWait().
void AwaitStop();
// Ends AwaitStop() as a stop request would.
void EndStopWait();

// The process's ID.
long ProcessId();

// The calendar time in UTC of seconds since the epoch.
std::tm UtcTime(std::time_t seconds);

// ---- Paths

// A path given in UTF-8, for the standard library's file calls.
std::filesystem::path FilePath(const std::string& utf8);

// ---- Sockets

#ifdef _WIN32
using Socket = std::uintptr_t;
constexpr Socket kNoSocket = ~Socket{0};
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
#endif

// Whether `host` is a loopback address: IPv4 in 127.0.0.0/8 or IPv6 ::1.
bool IsLoopback(const std::string& host);

// A socket bound to a loopback address (an IPv4 or IPv6 literal) and listening; port 0 takes
// any free port. Gives the reason it cannot listen, as "Address already in use".
std::expected<Socket, std::string> Listen(const std::string& host, int port);
// The port a listening socket is bound to.
int LocalPort(Socket socket);
// The next connection, with Nagle's delay off and its sends never blocking; kNoSocket when
// none came, `retryAtOnce` telling whether trying again at once makes sense.
Socket Accept(Socket listener, bool& retryAtOnce);

// Results of Receive and SendSome other than a count of bytes.
constexpr long kRetry = -1;   // nothing now: wait and try again
constexpr long kFailed = -2;  // the connection is broken
// Bytes received (0: the peer closed its side), or kRetry / kFailed.
long Receive(Socket socket, char* data, std::size_t size);
// Bytes sent without waiting, or kRetry (the buffer is full) / kFailed.
long SendSome(Socket socket, const char* data, std::size_t size);
// Whether the socket is ready to read (or, with `write`, to write) within `timeout`. A socket
// whose reading side was shut down is ready to read.
bool Wait(Socket socket, bool write, std::chrono::milliseconds timeout);
// No more reading (or writing, or either) on the socket; a wait for it to read ends.
void ShutdownRead(Socket socket);
void ShutdownWrite(Socket socket);
void ShutdownBoth(Socket socket);
void Close(Socket socket);

// Wakes a thread that waits for a listening socket.
class Waker {
 public:
  Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker();
  // Why it cannot work, or "" when it can.
  const std::string& Error() const { return error_; }
  void Wake();
  // Waits until a client comes to `listener` (true) or Wake() was called or the wait failed.
  bool AwaitClient(Socket listener);

 private:
  Socket read_ = kNoSocket, write_ = kNoSocket;
  std::string error_;
};

// ---- Files

#ifdef _WIN32
using FileHandle = void*;
#else
using FileHandle = int;
#endif

// An open file that is read and written at given offsets. Failures are the reason's text, in
// the same words on every system where the cause is the same ("No such file or directory").
class File {
 public:
  File() = default;
  File(File&& other) noexcept : handle_(other.handle_), valid_(other.valid_) {
    other.valid_ = false;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  // Opens a regular file for reading and writing, creating it empty when it is missing.
  static std::expected<File, std::string> OpenOrCreate(const std::string& path);
  // Creates (or empties) a file to replace `like`, with its permissions where the system has
  // them.
  static std::expected<File, std::string> CreateReplacement(const std::string& path,
                                                            const File& like);

  // Takes the exclusive lock, without waiting. When another process holds it, fails with `held`
  // set and `holder` its process ID (0 where the system cannot tell, as on Windows); else fails
  // with the reason.
  std::expected<void, std::string> Lock(bool& held, long& holder);
  // Whether `path` still names this file (a rewrite by another process may have replaced it).
  bool IsNamedBy(const std::string& path) const;

  std::expected<std::size_t, std::string> Size() const;
  // Reads up to `size` bytes at `offset`: 0 at the end.
  std::expected<std::size_t, std::string> ReadAt(char* data, std::size_t size,
                                                 std::uint64_t offset) const;
  std::expected<void, std::string> WriteAt(std::string_view bytes, std::uint64_t offset);
  std::expected<void, std::string> Truncate(std::uint64_t size);
  // Waits until what was written is on the disk.
  std::expected<void, std::string> Sync();
  void Close();

  FileHandle Handle() const { return handle_; }

 private:
  FileHandle handle_{};
  bool valid_ = false;
};

// Renames `from` over `to`, which `current` (the locked file that `to` names) may hold open;
// durable once it returns. On Windows `current` may be closed on the way (a file that is open
// cannot be replaced there); on failure it is then opened and locked again.
std::expected<void, std::string> Replace(const std::string& from, const std::string& to,
                                         File& current);

// Removes a file; quietly does nothing when it cannot.
void RemoveFile(const std::string& path);

}  // namespace tarvane::emulator::system
