// What the emulator remembers: projects, their resources and operations, and the creations
// already answered for an Idempotency-Key. Every change goes through State's methods, which
// record it, so that the changes of one request can be written to the journal as one line
// (JournalLine) or undone (Rollback) when they cannot be saved. The state's form as a JSON
// document (the snapshot of the state file, also the form of a seed) is read with
// validation: an entry that cannot be served is refused, named by its place in the document.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "tarvaneapi/value.hpp"

namespace tarvane::emulator {

// Items with an ID, kept in the order of a sequence number that grows with every creation.
template <class T>
struct Ordered {
  std::map<std::uint64_t, T> items;
  std::map<std::string, std::uint64_t, std::less<>> index;  // ID to sequence number

  T* Find(std::string_view id) {
    auto at = index.find(id);
    return at == index.end() ? nullptr : &items.at(at->second);
  }
  const T* Find(std::string_view id) const {
    auto at = index.find(id);
    return at == index.end() ? nullptr : &items.at(at->second);
  }
  std::optional<std::uint64_t> SeqOf(std::string_view id) const {
    auto at = index.find(id);
    return at == index.end() ? std::nullopt : std::optional(at->second);
  }
  void Add(std::uint64_t seq, std::string id, T item) {
    items.insert_or_assign(seq, std::move(item));
    index.insert_or_assign(std::move(id), seq);
  }
  void Remove(std::string_view id) {
    auto at = index.find(id);
    if (at == index.end()) return;
    items.erase(at->second);
    index.erase(at);
  }
};

struct OperationRecord {
  std::string id;
  std::string kind;    // the path of the resource's kind
  std::string action;  // "create", "update" or "delete"
  std::string resourceId;
  std::int64_t startMs = 0;       // milliseconds since the epoch
  std::string end = "succeeded";  // "succeeded", "failed" or "cancelled"
  bool done = false;              // its effect on the resource has been applied
  bool failsByName = false;       // a creation that fails for its name ("fail-...")
  // The resource before an update or delete that does not succeed: what it goes back to
  // (absent otherwise).
  tarvaneapi::Object previous = tarvaneapi::Object::Absent();
  // Set when the operation was started by a creation with an Idempotency-Key (kept in memory
  // only: the project's idempotency entries name it).
  std::string idempotencyKey;
};

struct AnsweredCreate {
  std::string fingerprint;  // the kind and the body in compact JSON
  std::string operationId;
};

struct Project {
  tarvaneapi::Object body;
  std::map<std::string, Ordered<tarvaneapi::Object>, std::less<>> collections;  // by kind
  Ordered<OperationRecord> operations;
  std::map<std::string, AnsweredCreate, std::less<>> idempotency;  // by Idempotency-Key
  std::size_t finishedOperations = 0;
};

class State {
 public:
  // Read freely; change only through the methods below.
  Ordered<Project> projects;
  std::uint64_t LastSeq() const { return lastSeq_; }
  // Operations not yet done, by start time: (startMs, project ID, operation ID).
  const std::set<std::tuple<std::int64_t, std::string, std::string>>& Running() const {
    return running_;
  }

  // Changes; each is recorded until Commit() or Rollback().
  std::uint64_t NextSeq();
  Project& AddProject(tarvaneapi::Object body);
  // Adds the resource under its "id", or replaces the one with that ID (keeping its place).
  void PutResource(Project& project, std::string_view kind, tarvaneapi::Object resource);
  void RemoveResource(Project& project, std::string_view kind, std::string_view id);
  void PutOperation(Project& project, OperationRecord op);
  void RemoveOperation(Project& project, std::string_view id);
  void PutAnswer(Project& project, const std::string& key, AnsweredCreate answer);
  // Removes finished operations (and their idempotency entries), oldest first, until at most
  // `keep` are left in the project.
  void PruneOperations(Project& project, std::size_t keep);

  bool Changed() const { return !undo_.empty(); }
  // The recorded changes as one line of compact JSON with its line feed.
  std::string JournalLine() const;
  // Keeps the recorded changes; Rollback undoes them.
  void Commit();
  void Rollback();

  // Applies a line written by JournalLine (records nothing).
  std::expected<void, std::string> ApplyJournalLine(std::string_view line);
  // For reading a document: set without recording.
  void LoadOperation(Project& project, std::uint64_t seq, OperationRecord op) {
    SetOperation(project, seq, std::move(op));
  }
  void LoadLastSeq(std::uint64_t seq) { lastSeq_ = seq; }

 private:
  struct Key {
    std::string project, area, id;  // area: a kind path, "operations", "idempotency" or ""
    auto operator<=>(const Key&) const = default;
  };
  using Saved = std::variant<std::monostate, std::pair<std::uint64_t, tarvaneapi::Object>,
                             std::pair<std::uint64_t, OperationRecord>, AnsweredCreate>;
  void Touch(const Key& key, const Project& project);
  void Restore(const Key& key, Saved saved);
  void SetOperation(Project& project, std::uint64_t seq, OperationRecord op);
  void DropOperation(Project& project, std::string_view id);

  std::uint64_t lastSeq_ = 0;
  std::set<std::tuple<std::int64_t, std::string, std::string>> running_;
  // The changes since the last Commit: what each touched entry held before (none when it
  // did not exist), and the sequence counter.
  std::map<Key, Saved> undo_;
  std::vector<Key> touched_;  // in order of first touch
  std::optional<std::uint64_t> lastSeqBefore_;
};

// The snapshot of the state as a JSON value (the state file's first line).
tarvaneapi::Value StateDocument(const State& state);

// Reads a state document. Sequence numbers, "lastSeq", and a resource's "id", "createdAt",
// "resourceVersion" and "status" may be left out (a seed): the missing ones are filled in,
// IDs by `newId(prefix)` and times with `now` (RFC 3339). Failures name the entry.
std::expected<State, std::string> StateFromDocument(
    const tarvaneapi::Value& document, const std::function<std::string(std::string_view)>& newId,
    const std::string& now);

// The resource's status once it exists for the kind (an object with a phase or a text).
tarvaneapi::Value StatusValue(std::string_view kind, std::string_view phase);

}  // namespace tarvane::emulator
