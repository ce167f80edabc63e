#include "state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvane::emulator {

namespace {

using Fail = std::unexpected<std::string>;

// The journal may grow to this size, or to the snapshot's size when larger, before the
// snapshot is rewritten.
constexpr std::size_t kJournalAllowance = 1 << 20;

std::string Reason(int error) {
  return std::strerror(error);
}

flock WholeFile(short type) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

bool WriteAll(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    ssize_t written = pwrite(fd, bytes.data(), bytes.size(), at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    at += written;
  }
  return true;
}

std::filesystem::path Directory(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Makes a rename or a creation in the directory durable.
void SyncDirectory(const std::string& path) {
  int fd = open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::string TemporaryPrefix(const std::string& path) {
  return std::filesystem::path(path).filename().string() + ".tmp";
}

// Removes "FILE.tmp<digits>" beside the file: left by runs killed while rewriting it.
void RemoveLeftovers(const std::string& path) {
  std::string prefix = TemporaryPrefix(path);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Directory(path), error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace

StateFile::StateFile(std::string path, int fd, std::size_t size)
    : path_(std::move(path)),
      fd_(fd),
      size_(size),
      snapshotSize_(size),
      nextRewrite_(size + std::max(kJournalAllowance, size)) {}

StateFile::~StateFile() {
  close(fd_);
}

std::expected<std::unique_ptr<StateFile>, std::string> StateFile::Open(const std::string& path) {
  // The lock is taken on the file that the path names when it is taken: a rewrite by the
  // holder can replace the file between our open and our lock, so the check is repeated.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(path + ": " + Reason(errno));
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      return Fail(path + ": not a regular file");
    }
    flock lock = WholeFile(F_WRLCK);
    if (fcntl(fd, F_SETLK, &lock) != 0) {
      int error = errno;
      flock holder = WholeFile(F_WRLCK);
      bool asked = (error == EACCES || error == EAGAIN) && fcntl(fd, F_GETLK, &holder) == 0;
      close(fd);
      if (asked && holder.l_type == F_UNLCK) continue;  // released meanwhile
      if (asked)
        return Fail(path + ": in use by another tarvane-emulator (process " +
                    std::to_string(holder.l_pid) + ")");
      return Fail(path + ": cannot lock the file: " + Reason(error));
    }
    struct stat named {};
    if (stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev) {
      close(fd);
      continue;
    }
    RemoveLeftovers(path);
    return std::unique_ptr<StateFile>(
        new StateFile(path, fd, static_cast<std::size_t>(opened.st_size)));
  }
  return Fail(path + ": the file keeps being replaced by another process");
}

std::expected<std::string, std::string> StateFile::Read() const {
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd_, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(path_ + ": " + Reason(errno));
    if (got == 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
}

std::expected<void, std::string> StateFile::Append(std::string_view line) {
  if (dirty_) {
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) return Fail(path_ + ": " + Reason(errno));
    dirty_ = false;
  }
  if (!WriteAll(fd_, line, static_cast<off_t>(size_)) || fdatasync(fd_) != 0) {
    int error = errno;
    dirty_ = ftruncate(fd_, static_cast<off_t>(size_)) != 0;
    return Fail(path_ + ": " + Reason(error));
  }
  size_ += line.size();
  return {};
}

bool StateFile::RewriteDue() const {
  return size_ >= nextRewrite_;
}

std::expected<void, std::string> StateFile::Rewrite(std::string_view snapshot) {
  std::string temp =
      (Directory(path_) / TemporaryPrefix(path_)).string() + std::to_string(getpid());
  struct stat current {};
  mode_t mode = fstat(fd_, &current) == 0 ? (current.st_mode & 07777) : 0644;
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Not even a temporary file: wait for the journal to grow as much again before retrying.
    nextRewrite_ = size_ + std::max(kJournalAllowance, snapshotSize_);
    return Fail(temp + ": " + Reason(errno));
  }
  flock lock = WholeFile(F_WRLCK);
  bool done = fchmod(fd, mode) == 0 && fcntl(fd, F_SETLK, &lock) == 0 &&
              WriteAll(fd, snapshot, 0) && fsync(fd) == 0;
  int error = errno;
  if (done && std::rename(temp.c_str(), path_.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    close(fd);
    unlink(temp.c_str());
    nextRewrite_ = size_ + std::max(kJournalAllowance, snapshotSize_);
    return Fail(path_ + ": " + Reason(error));
  }
  SyncDirectory(path_);
  close(fd_);  // the old file's lock ends with it; the new file's lock is ours already
  fd_ = fd;
  size_ = snapshotSize_ = snapshot.size();
  dirty_ = false;
  nextRewrite_ = size_ + std::max(kJournalAllowance, size_);
  return {};
}

std::expected<State, std::string> ReadStateText(
    std::string_view text, const std::function<std::string(std::string_view)>& newId,
    const std::string& now) {
  if (tarvaneapi::text::TrimSpace(text).empty()) return State{};
  if (auto whole = tarvaneapi::ReadValue(text)) return StateFromDocument(*whole, newId, now);
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return Fail("not JSON");
  auto first = tarvaneapi::ReadValue(text.substr(0, end));
  if (!first) return Fail("not JSON");
  auto state = StateFromDocument(*first, newId, now);
  if (!state) return state;
  std::size_t number = 1;
  for (std::size_t at = end + 1; at < text.size(); at = end + 1) {
    ++number;
    end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // cut short before it was acknowledged
    auto applied = state->ApplyJournalLine(text.substr(at, end - at));
    if (!applied) return Fail("line " + std::to_string(number) + ": " + applied.error());
  }
  state->Commit();
  return state;
}

}  // namespace tarvane::emulator
