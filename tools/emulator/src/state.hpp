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
  std::map<std::uint64_t, T> items;
  std::map<std::string, std::uint64_t, std::less<>> index;  // ID to sequence number

  T* Find(std::string_view id) {
    auto at = index.find(id);
    return at == index.end() ? nullptr : &items.at(at->second);
  }
  void Add(std::uint64_t seq, std::string id, T item) {
    items.emplace(seq, std::move(item));
    index.emplace(std::move(id), seq);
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
  std::int64_t startMs = 0;  // milliseconds since the epoch
  bool fails = false;
  bool done = false;  // its effect on the resource has been applied
};

struct AnsweredCreate {
  std::string fingerprint;  // the kind and the body in compact JSON
  std::string operationId;
};

struct Project {
  tarvaneapi::Object body;
  std::map<std::string, Ordered<tarvaneapi::Object>, std::less<>> collections;  // by kind
  Ordered<OperationRecord> operations;
  std::map<std::string, AnsweredCreate> idempotency;  // by Idempotency-Key
};

struct State {
  Ordered<Project> projects;
  std::uint64_t LastSeq = 0;
};

tarvaneapi::Value StateDocument(const State& state);
std::expected<State, std::string> StateFromDocument(const tarvaneapi::Value& document);

// Writes the text to a temporary file beside the path and renames it over the path.
std::expected<void, std::string> WriteFileAtomically(const std::string& path,
                                                     std::string_view text);

}  // namespace tarvane::emulator
