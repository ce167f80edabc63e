// What the emulator remembers: projects, their resources and operations, and the creations
// already answered for an Idempotency-Key; and its form as a JSON document for the state file.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane::emulator {

// Items with an ID, kept in the order of a sequence number that grows with every creation.
template <class T>
struct Ordered {
  std::map<std::uint64_t, T> Items;
  std::map<std::string, std::uint64_t, std::less<>> Index;  // ID to sequence number

  T* Find(std::string_view id) {
    auto at = Index.find(id);
    return at == Index.end() ? nullptr : &Items.at(at->second);
  }
  void Add(std::uint64_t seq, std::string id, T item) {
    Items.emplace(seq, std::move(item));
    Index.emplace(std::move(id), seq);
  }
  void Remove(std::string_view id) {
    auto at = Index.find(id);
    if (at == Index.end()) return;
    Items.erase(at->second);
    Index.erase(at);
  }
};

struct OperationRecord {
  std::string Id;
  std::string Kind;    // the path of the resource's kind
  std::string Action;  // "create", "update" or "delete"
  std::string ResourceId;
  std::int64_t StartMs = 0;  // milliseconds since the epoch
  bool Fails = false;
  bool Done = false;  // its effect on the resource has been applied
};

struct AnsweredCreate {
  std::string Fingerprint;  // the kind and the body in compact JSON
  std::string OperationId;
};

struct Project {
  tarvaneapi::Object Body;
  std::map<std::string, Ordered<tarvaneapi::Object>, std::less<>> Collections;  // by kind
  Ordered<OperationRecord> Operations;
  std::map<std::string, AnsweredCreate> Idempotency;  // by Idempotency-Key
};

struct State {
  Ordered<Project> Projects;
  std::uint64_t LastSeq = 0;
};

tarvaneapi::Value StateDocument(const State& state);
std::expected<State, std::string> StateFromDocument(const tarvaneapi::Value& document);

// Writes the text to a temporary file beside the path and renames it over the path.
std::expected<void, std::string> WriteFileAtomically(const std::string& path,
                                                     std::string_view text);

}  // namespace tarvane::emulator
