/*
 * Wraps POSIX calls for signals, sockets and locked files, turning errno into a text, a retry code
 * or a bool. Stop requests are signals that WatchStop blocks, AwaitStop takes and EndStopWait
 * sends, so WatchStop must come first. Sockets are bare descriptors that the caller closes, while
 * File owns its descriptor. A state file is opened, locked and checked with IsNamedBy, then
 * written at offsets and synced; Replace renames a new file over it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/system.hpp"

namespace tarvane::emulator::system {

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

flock WholeFile(short type) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows, so bytes appended after locking
  // are covered too.
  lock.l_len = 0;
  return lock;
}

std::string Reason(int error) {
  return std::strerror(error);
}

using Fail = std::unexpected<std::string>;

}  // namespace

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::expected<void, std::string> PrepareProcess() {
  // With the signal ignored, a write past the size limit fails with EFBIG, which File::WriteAt
  // returns as text.
  signal(SIGXFSZ, SIG_IGN);
  return {};
}

void WatchStop() {
  // Signals are taken by one thread with sigwait; every other thread keeps them blocked.
  sigset_t signals = StopSignals();
  // New threads inherit this mask; one started earlier, with the signals unblocked, could receive
  // a stop signal and end the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // SIGPIPE never comes from the sockets (MSG_NOSIGNAL), nor from anywhere else.
  signal(SIGPIPE, SIG_IGN);
}

void AwaitStop() {
  sigset_t signals = StopSignals();
  int signal = 0;
  // A signal that came after WatchStop is still pending and is taken at once, so an early stop
  // request is not lost.
  sigwait(&signals, &signal);
}

void EndStopWait() {
  kill(getpid(), SIGTERM);
}

long ProcessId() {
  return static_cast<long>(getpid());
}

std::tm UtcTime(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

std::filesystem::path FilePath(const std::string& utf8) {
  return std::filesystem::path(utf8);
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
  socklen_t size = 0;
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
    return Fail(Reason(EINVAL));
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Reason(errno));
  int on = 1;
  // Lets a restarted emulator bind its port while connections of the previous run linger in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 128) != 0) {
    // close may overwrite errno, so the reason is saved first.
    int error = errno;
    close(fd);
    return Fail(Reason(error));
  }
  return fd;
}

int LocalPort(Socket socket) {
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size);
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

Socket Accept(Socket listener, bool& retryAtOnce) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // These errors leave the listener usable. Others, such as running out of descriptors (EMFILE),
    // would likely repeat at once and make the caller spin.
    retryAtOnce = errno == EINTR || errno == EAGAIN || errno == ECONNABORTED;
    return kNoSocket;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

long Receive(Socket socket, char* data, std::size_t size) {
  // No MSG_DONTWAIT here, unlike SendSome: on a socket from Accept this blocks until something
  // comes, so call Wait first where time is limited.
  ssize_t got = recv(socket, data, size, 0);
  if (got >= 0) return static_cast<long>(got);
  return errno == EINTR || errno == EAGAIN ? kRetry : kFailed;
}

long SendSome(Socket socket, const char* data, std::size_t size) {
  // A vanished peer gives EPIPE, hence kFailed, instead of SIGPIPE. The count may be less than
  // `size`; the caller sends the rest.
  ssize_t sent = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) return static_cast<long>(sent);
  return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? kRetry : kFailed;
}

bool Wait(Socket socket, bool write, std::chrono::milliseconds timeout) {
  pollfd p{.fd = socket, .events = static_cast<short>(write ? POLLOUT : POLLIN), .revents = 0};
  for (;;) {
    int ready = poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    // Errors and hang-ups also count as ready, so the next Receive or SendSome reports them.
    return ready > 0;
  }
}

void ShutdownRead(Socket socket) {
  shutdown(socket, SHUT_RD);
}

void ShutdownWrite(Socket socket) {
  shutdown(socket, SHUT_WR);
}

void ShutdownBoth(Socket socket) {
  shutdown(socket, SHUT_RDWR);
}

void Close(Socket socket) {
  close(socket);
}

// A pipe: its read end is polled beside the listening socket.
Waker::Waker() {
  int ends[2];
  // Non-blocking, so that Wake cannot hang on a full pipe. On failure both ends stay kNoSocket,
  // which Wake and the destructor skip.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_ = ends[0];
    write_ = ends[1];
  } else {
    error_ = "cannot make a pipe: " + Reason(errno);
  }
}

Waker::~Waker() {
  for (int fd : {read_, write_})
    if (fd >= 0) close(fd);
}

void Waker::Wake() {
  if (write_ < 0) return;
  char byte = 0;
  // AwaitClient does not read the byte, so the pipe stays readable and later waits end at once
  // too. A full pipe already wakes, so the result does not matter.
  [[maybe_unused]] auto written = write(write_, &byte, 1);
}

bool Waker::AwaitClient(Socket listener) {
  pollfd waits[2] = {{.fd = listener, .events = POLLIN, .revents = 0},
                     {.fd = read_, .events = POLLIN, .revents = 0}};
  for (;;) {
    int ready = poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // When a client and a wake-up arrive together, the client wins and the result is true.
    return ready > 0 && (waits[0].revents & POLLIN);
  }
}

// ---- Files

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor also ends its lock, so StateFile::Rewrite locks the replacement
    // before moving it in here.
    Close();
    handle_ = other.handle_;
    valid_ = other.valid_;
    other.valid_ = false;
  }
  return *this;
}

void File::Close() {
  // valid_ decides ownership, not the number: a default File holds handle 0, which is standard
  // input and must not be closed.
  if (valid_) close(handle_);
  valid_ = false;
  handle_ = -1;
}

std::expected<File, std::string> File::OpenOrCreate(const std::string& path) {
  // No O_TRUNC: the file is not locked yet, and its content may belong to a running emulator.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(Reason(errno));
  File file;
  file.handle_ = fd;
  file.valid_ = true;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return Fail("not a regular file");
  return file;
}

std::expected<File, std::string> File::CreateReplacement(const std::string& path,
                                                         const File& like) {
  struct stat current {};
  mode_t mode = fstat(like.handle_, &current) == 0 ? (current.st_mode & 07777) : 0644;
  // Created private to the owner, then given the old file's mode by fchmod, which unlike open
  // ignores the umask.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Reason(errno));
  File file;
  file.handle_ = fd;
  file.valid_ = true;
  if (fchmod(fd, mode) != 0) return Fail(Reason(errno));
  return file;
}

std::expected<void, std::string> File::Lock(bool& held, long& holder) {
  held = false;
  flock lock = WholeFile(F_WRLCK);
  if (fcntl(handle_, F_SETLK, &lock) == 0) return {};
  int error = errno;
  flock asked = WholeFile(F_WRLCK);
  // The second call asks who holds the lock. If it was released in between, the type is F_UNLCK
  // and the result is "locked" with `held` false, on which StateFile::Open tries again. These
  // locks belong to the process: closing any descriptor of the file drops them.
  if ((error == EACCES || error == EAGAIN) && fcntl(handle_, F_GETLK, &asked) == 0) {
    held = asked.l_type != F_UNLCK;  // else released meanwhile: worth another try
    holder = held ? static_cast<long>(asked.l_pid) : 0;
    return Fail("locked");
  }
  return Fail(Reason(error));
}

bool File::IsNamedBy(const std::string& path) const {
  struct stat opened {
  }, named{};
  // Inode numbers are unique only within a device, so both must match.
  return fstat(handle_, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
}

std::expected<std::size_t, std::string> File::Size() const {
  struct stat opened {};
  if (fstat(handle_, &opened) != 0) return Fail(Reason(errno));
  return static_cast<std::size_t>(opened.st_size);
}

std::expected<std::size_t, std::string> File::ReadAt(char* data, std::size_t size,
                                                     std::uint64_t offset) const {
  for (;;) {
    ssize_t got = pread(handle_, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(Reason(errno));
    return static_cast<std::size_t>(got);
  }
}

std::expected<void, std::string> File::WriteAt(std::string_view bytes, std::uint64_t offset) {
  // A write may be partial: if 60 of 100 bytes go in at offset 50, the other 40 follow at 110.
  // After a failure some bytes may remain, which StateFile::Append cuts off.
  while (!bytes.empty()) {
    ssize_t written = pwrite(handle_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(Reason(written == 0 ? EIO : errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<void, std::string> File::Truncate(std::uint64_t size) {
  if (ftruncate(handle_, static_cast<off_t>(size)) != 0) return Fail(Reason(errno));
  return {};
}

std::expected<void, std::string> File::Sync() {
  if (fdatasync(handle_) != 0) return Fail(Reason(errno));
  return {};
}

std::expected<void, std::string> Replace(const std::string& from, const std::string& to, File&) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Fail(Reason(errno));
  // The rename is durable once the directory is synced.
  std::filesystem::path parent = std::filesystem::path(to).parent_path();
  // `to` already names the new file here, so reporting a failure would make StateFile::Rewrite
  // keep the old, now nameless one.
  int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return {};
}

void RemoveFile(const std::string& path) {
  unlink(path.c_str());
}

}  // namespace tarvane::emulator::system
