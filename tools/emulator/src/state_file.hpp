// The state file: the state's document on its first line (the snapshot) and, after it, one
// line of compact JSON for each request that changed the state (the journal), so that saving a
// change costs what the change is, not what the state is. The file is held under an exclusive
// lock while the emulator runs; the snapshot is rewritten (a temporary file renamed over the
// file) at start and whenever the journal outgrows it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "state.hpp"
#include "system/system.hpp"

namespace tarvane::emulator {

class StateFile {
 public:
  // Opens the file (creating it when missing) and locks it; fails when it is not a regular
  // file, cannot be opened for writing, or another process holds its lock (named by its
  // process ID where the system tells it). Removes the temporary files that runs killed while
  // rewriting it left beside it.
  static std::expected<std::unique_ptr<StateFile>, std::string> Open(const std::string& path);
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;
  ~StateFile();

  // The whole file as it is.
  std::expected<std::string, std::string> Read() const;
  // Appends one journal line and waits until it is on the disk. On failure the file is as
  // before the call.
  std::expected<void, std::string> Append(std::string_view line);
  // Replaces the whole file with the snapshot (a temporary file beside it, synced, renamed
  // over it); the lock moves with it.
  std::expected<void, std::string> Rewrite(std::string_view snapshot);
  // Whether the journal has grown enough that a rewrite is due.
  bool RewriteDue() const;

 private:
  explicit StateFile(std::string path, system::File file, std::size_t size);

  std::string path_;
  system::File file_;
  std::size_t size_;          // bytes that are whole and synced
  std::size_t snapshotSize_;  // of the last rewrite
  std::size_t nextRewrite_;   // the journal size that makes a rewrite due
  bool dirty_ = false;        // a failed append may have left bytes beyond size_
};

// Reads the text of a state file: empty (or white space only) is an empty state; one JSON
// document is a snapshot alone (as written by hand); otherwise the first line is the snapshot
// and each further line a journal line. A last line without its line feed was cut short by a
// crash before it was acknowledged, and is left out. Failures name the line or the entry.
std::expected<State, std::string> ReadStateText(
    std::string_view text, const std::function<std::string(std::string_view)>& newId,
    const std::string& now);

}  // namespace tarvane::emulator
