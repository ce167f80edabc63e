// File calls with UTF-8 paths, the same on every system: descriptors in binary mode, closed
// on exec where the system has that. A failure returns -1 (or nothing) with errno set, so that
// callers report it in the C library's words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvane::platform {

struct FileInfo {
  bool directory = false;
  bool regular = false;
  bool link = false;  // a symbolic link (from LinkInfo only)
  unsigned mode = 0;  // the permission bits
  // Owned by the user the tool runs as; true where files have no owner to compare.
  bool mine = true;
  // Group or others may write it; false where the system has no such permission bits.
  bool sharedWrite = false;
};

// Reads up to `size` bytes; the count, 0 at the end, or -1.
long long ReadDescriptor(int fd, char* data, std::size_t size);
// Writes up to `size` bytes; the count written, or -1.
long long WriteDescriptor(int fd, const char* data, std::size_t size);
int CloseDescriptor(int fd);

// For reading; with `nonBlocking` a FIFO cannot hang the open or the reads.
int OpenForReading(const std::string& path, bool nonBlocking = false);
// For appending; created with mode 0644 when missing.
int OpenForAppending(const std::string& path);
// An existing file for writing: the check that it may be rewritten.
int OpenForWriting(const std::string& path);
std::optional<FileInfo> FileInfoOf(const std::string& path);
std::optional<FileInfo> FileInfoOf(int fd);
// The entry itself: a symbolic link is described, not followed.
std::optional<FileInfo> LinkInfo(const std::string& path);
// One directory, private to the user.
int MakeDirectory(const std::string& path);
// A new file named `path` with a unique suffix in place of its final "XXXXXX", private to the
// user and open for writing; `path` becomes its name. From the moment it has that name until
// `hold` is closed, RemoveLeftover passes it by: `hold` is a second descriptor that keeps the
// mark after the returned one is closed (-1 where the system needs none).
int MakeTempFile(std::string& path, int& hold);
int SetFileMode(int fd, unsigned mode);
int SyncFile(int fd);
// Puts `from` in the place of `to`, replacing a file that is there.
int RenameOver(const std::string& from, const std::string& to);
int RemoveFile(const std::string& path);
// Removes a temporary file that an earlier run left behind: only a regular file of the user,
// with no other name, that no running process holds, and whose bytes `written` says the tool
// wrote. True when it was removed.
bool RemoveLeftover(const std::string& path, bool (*written)(std::string_view bytes));
// Makes a finished rename durable where the system needs that.
void SyncDirectory(const std::string& path);

}  // namespace tarvane::platform
