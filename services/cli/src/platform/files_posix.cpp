#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/files.hpp"

namespace tarvane::platform {

namespace {

FileInfo InfoOf(const struct stat& st) {
  return {.directory = S_ISDIR(st.st_mode),
          .regular = S_ISREG(st.st_mode),
          .link = S_ISLNK(st.st_mode),
          .mode = static_cast<unsigned>(st.st_mode & 07777),
          .mine = st.st_uid == ::geteuid(),
          .sharedWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0};
}

}  // namespace

long long ReadDescriptor(int fd, char* data, std::size_t size) {
  return ::read(fd, data, size);
}

long long WriteDescriptor(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}

int CloseDescriptor(int fd) {
  return ::close(fd);
}

int OpenForReading(const std::string& path, bool nonBlocking) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
}

int OpenForAppending(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

int OpenForWriting(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
}

std::optional<FileInfo> FileInfoOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return InfoOf(st);
}

std::optional<FileInfo> FileInfoOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return InfoOf(st);
}

std::optional<FileInfo> LinkInfo(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return InfoOf(st);
}

int MakeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0700);
}

int MakeTempFile(std::string& path, int& hold) {
  // A run's sweep may take a new file for a leftover in the moment before its lock: then the
  // lock fails, or the file has lost its name by the time the lock is taken. Either way that
  // file is given up (the sweep removes it) and another is made.
  constexpr int kAttempts = 100;
  const std::string pattern = path;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = pattern;
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return -1;
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_nlink == 1 &&
        ::lstat(name.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      // The lock belongs to the open file, which the duplicate keeps open after `fd` is closed.
      hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (hold >= 0) {
        path = std::move(name);
        return fd;
      }
      int err = errno;
      ::unlink(name.c_str());
      ::close(fd);
      errno = err;
      return -1;
    }
    ::close(fd);
  }
  errno = EBUSY;
  return -1;
}

int SetFileMode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode));
}

int SyncFile(int fd) {
  return ::fsync(fd);
}

int RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());
}

int RemoveFile(const std::string& path) {
  return ::unlink(path.c_str());
}

bool RemoveLeftover(const std::string& path, bool (*written)(std::string_view bytes)) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // More than any settings file the tool writes: a larger file is not one of its own.
  constexpr std::size_t kMostBytes = 256 << 10;
  struct stat st {};
  bool removed = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      st.st_nlink == 1 && static_cast<std::size_t>(st.st_size) <= kMostBytes &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (ssize_t n; got < bytes.size() && (n = ::read(fd, &bytes[got], bytes.size() - got)) > 0;)
      got += static_cast<std::size_t>(n);
    // The name must still be the file that was locked and read.
    struct stat named {};
    removed = got == static_cast<std::size_t>(st.st_size) &&
              written(std::string_view(bytes.data(), got)) && ::lstat(path.c_str(), &named) == 0 &&
              named.st_dev == st.st_dev && named.st_ino == st.st_ino && ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

void SyncDirectory(const std::string& path) {
  if (int d = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

}  // namespace tarvane::platform
