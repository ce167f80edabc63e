// The arena: chunks of nodes and texts, and the key pool.
#include "arena.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "big_block.hpp"

namespace tarvaneapi::detail {

namespace {

// Chunks grow with the arena, so that an arena of n bytes has O(log n) of them; a chunk's unused
// end costs address space only where the system maps pages on first use.
constexpr std::size_t kFirstChunk = 512;
constexpr std::size_t kLargestStep = std::size_t{64} << 20;
// Payloads hold 48 bits of address.
constexpr std::uintptr_t kAddressLimit = std::uintptr_t{1} << 48;

}  // namespace

Arena* Arena::New(std::size_t expected) {
  auto* arena = new Arena();
  if (expected > 0) {
    try {
      arena->NewChunk(expected);
    } catch (...) {
      delete arena;
      throw;
    }
  }
  return arena;
}

Arena::~Arena() {
  for (Chunk* chunk = chunks_; chunk != nullptr;) {
    Chunk* next = chunk->next;
    FreeBlock(chunk, chunk->size);
    chunk = next;
  }
  if (keys_ != nullptr) FreeBlock(keys_, keyCapacity_);
  for (auto [block, size] : retiredKeys_) FreeBlock(block, size);
}

void Arena::NewChunk(std::size_t n) {
  std::size_t size = std::max({n + sizeof(Chunk) + 8, kFirstChunk, std::min(grown_, kLargestStep)});
  auto* chunk = static_cast<Chunk*>(AllocateBlock(size));
  if (reinterpret_cast<std::uintptr_t>(chunk) + size > kAddressLimit) {
    FreeBlock(chunk, size);
    throw std::bad_alloc();
  }
  *chunk = {chunks_, size};
  chunks_ = chunk;
  grown_ += size;
  pos_ = reinterpret_cast<char*>(chunk + 1);
  end_ = reinterpret_cast<char*>(chunk) + size;
}

void* Arena::NodeInNewChunk(std::size_t n) {
  NewChunk(n);
  return Node(n);  // a chunk's start is aligned
}

std::uint32_t Arena::NewKey(std::string_view key) {
  std::size_t n = sizeof(std::uint32_t) + key.size();
  if (keyCapacity_ - keySize_ < n) {
    std::size_t wanted = std::max({keyCapacity_ * 2, keySize_ + n, std::size_t{256}});
    if (wanted > UINT32_MAX) throw std::length_error("too many object keys");
    if (keys_ != nullptr) retiredKeys_.reserve(retiredKeys_.size() + 1);
    auto* grown = static_cast<char*>(AllocateBlock(wanted));
    if (keys_ != nullptr) {
      std::memcpy(grown, keys_, keySize_);
      retiredKeys_.emplace_back(keys_, keyCapacity_);
    }
    keys_ = grown;
    keyCapacity_ = wanted;
  }
  auto offset = static_cast<std::uint32_t>(keySize_);
  auto size = static_cast<std::uint32_t>(key.size());
  std::memcpy(keys_ + keySize_, &size, sizeof size);
  std::memcpy(keys_ + keySize_ + sizeof size, key.data(), key.size());
  keySize_ += n;
  return offset;
}

// Copies with a stack of pending containers of its own, so that the deepest value the reader
// accepts costs heap, not call stack. Each container gets its node at its final size first;
// its members are filled in later.
std::uint64_t Arena::Import(std::uint64_t w, const Arena* from) {
  if (from == this || !word::HasStorage(w)) return w;
  struct Pending {
    const NodeHeader* from;
    NodeHeader* to;
    bool object;
  };
  std::vector<Pending> todo;
  auto copy = [&](std::uint64_t v) -> std::uint64_t {
    if (!word::HasStorage(v)) return v;
    switch (word::TagOf(v)) {
      case word::Tag::kText:
        return NewText(word::Text(v));
      case word::Tag::kArray: {
        const NodeHeader* node = word::Pointer<NodeHeader>(v);
        NodeHeader* to = NewArray(node->size);
        todo.push_back({node, to, false});
        return word::MakePointer(word::Tag::kArray, to);
      }
      default: {
        const NodeHeader* node = word::Pointer<NodeHeader>(v);
        NodeHeader* to = NewObject(node->size);
        to->absent = node->absent;
        todo.push_back({node, to, true});
        return word::MakePointer(word::TagOf(v), to);
      }
    }
  };
  std::uint64_t root = copy(w);
  while (!todo.empty()) {
    Pending next = todo.back();
    todo.pop_back();
    const std::uint64_t* items = Items(next.from);
    std::uint64_t* into = Items(next.to);
    for (std::uint32_t i = 0; i < next.from->size; ++i) into[i] = copy(items[i]);
    if (next.object) {
      const std::uint32_t* keys = Keys(next.from);
      std::uint32_t* intoKeys = Keys(next.to);
      for (std::uint32_t i = 0; i < next.from->size; ++i) intoKeys[i] = NewKey(from->Key(keys[i]));
    }
  }
  return root;
}

}  // namespace tarvaneapi::detail
