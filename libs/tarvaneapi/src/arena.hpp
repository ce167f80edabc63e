// How values are stored. A value is one 64-bit word: a number is the bits of its double; every
// other kind is "boxed" in the negative quiet NaN range, with the kind in the top 16 bits and a
// pointer (texts, arrays, objects) or the boolean in the low 48 bits.
//
// Texts, arrays and objects live in an arena: an area that grows by whole chunks and is freed in
// one go. Nodes fill a chunk from its start and texts from its end, so that texts need no
// alignment and nodes no padding. A text is its size (see Text) and its bytes. An array node is its
// header and one word per element; an object node its header, one word per value and then one key
// per entry, in ascending byte order of the keys. A key is the offset of its text in the arena's
// key pool, where the reader keeps each distinct key once. A node refers only to nodes of its
// own arena, so one arena pointer is enough to read a whole value.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvaneapi/value.hpp"

namespace tarvaneapi::detail {

namespace word {

enum class Tag : std::uint64_t {
  kNull = 1,
  kBool = 2,
  kText = 3,
  kArray = 4,
  kObject = 5,
  kAbsent = 6
};

constexpr std::uint64_t kBoxed = 0xFFF8'0000'0000'0000;
constexpr std::uint64_t kPayload = (std::uint64_t{1} << 48) - 1;

constexpr std::uint64_t Make(Tag tag, std::uint64_t payload) {
  return kBoxed | static_cast<std::uint64_t>(tag) << 48 | payload;
}
constexpr bool IsBoxed(std::uint64_t w) {
  return (w >> 48) > 0xFFF8;
}
constexpr Tag TagOf(std::uint64_t w) {
  return static_cast<Tag>((w >> 48) & 7);
}
inline std::uint64_t MakePointer(Tag tag, const void* p) {
  return Make(tag, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)));
}
template <class T>
const T* Pointer(std::uint64_t w) {
  return reinterpret_cast<const T*>(static_cast<std::uintptr_t>(w & kPayload));
}

constexpr std::uint64_t kNull = Make(Tag::kNull, 0);
constexpr std::uint64_t kFalse = Make(Tag::kBool, 0);
constexpr std::uint64_t kTrue = Make(Tag::kBool, 1);
constexpr std::uint64_t kEmptyArray = Make(Tag::kArray, 0);
constexpr std::uint64_t kEmptyObject = Make(Tag::kObject, 0);
constexpr std::uint64_t kAbsentObject = Make(Tag::kAbsent, 0);

// A double as a word; a NaN whose bits would look boxed becomes the plain quiet NaN.
inline std::uint64_t FromDouble(double d) {
  auto w = std::bit_cast<std::uint64_t>(d);
  return IsBoxed(w) ? 0x7FF8'0000'0000'0000 : w;
}
inline double ToDouble(std::uint64_t w) {
  return std::bit_cast<double>(w);
}

inline Value::Kind KindOf(std::uint64_t w) {
  if (!IsBoxed(w)) return Value::Kind::kNumber;
  switch (TagOf(w)) {
    case Tag::kNull:
      return Value::Kind::kNull;
    case Tag::kBool:
      return Value::Kind::kBool;
    case Tag::kText:
      return Value::Kind::kText;
    case Tag::kArray:
      return Value::Kind::kArray;
    default:
      return Value::Kind::kObject;
  }
}

// Whether the word points into an arena.
inline bool HasStorage(std::uint64_t w) {
  return IsBoxed(w) && TagOf(w) >= Tag::kText && (w & kPayload) != 0;
}

// A text block is its size in one byte, or for 255 bytes and more the byte 255 and the size in
// four bytes (unaligned); then the text's bytes.
constexpr std::uint32_t kLongText = 0xFF;
constexpr std::size_t TextBlockBytes(std::size_t size) {
  return (size < kLongText ? 1 : 5) + size;
}
inline std::string_view Text(std::uint64_t w) {
  const char* block = Pointer<char>(w);
  std::uint32_t size = static_cast<unsigned char>(block[0]);
  if (size != kLongText) return {block + 1, size};
  std::memcpy(&size, block + 1, sizeof size);
  return {block + 5, size};
}

}  // namespace word

// The node of the absent object (value.hpp has the empty ones).
extern const NodeHeader kAbsentObjectNode;
// The text block of the empty text, shared by every arena.
extern const char kEmptyText[1];

inline const std::uint64_t* Items(const NodeHeader* node) {
  return reinterpret_cast<const std::uint64_t*>(node + 1);
}
inline std::uint64_t* Items(NodeHeader* node) {
  return reinterpret_cast<std::uint64_t*>(node + 1);
}
inline const std::uint32_t* Keys(const NodeHeader* node) {
  return reinterpret_cast<const std::uint32_t*>(Items(node) + node->size);
}
inline std::uint32_t* Keys(NodeHeader* node) {
  return reinterpret_cast<std::uint32_t*>(Items(node) + node->size);
}

// The node an array or object word points to (one of the shared empty nodes for none).
inline const NodeHeader* ArrayNode(std::uint64_t w) {
  const auto* node = word::Pointer<NodeHeader>(w);
  return node != nullptr ? node : &kEmptyArrayNode;
}
inline const NodeHeader* ObjectNode(std::uint64_t w) {
  const auto* node = word::Pointer<NodeHeader>(w);
  if (node != nullptr) return node;
  return word::TagOf(w) == word::Tag::kAbsent ? &kAbsentObjectNode : &kEmptyObjectNode;
}
// The word of the member under the key, or the null word when the object has no such key.
std::uint64_t Member(const NodeHeader* object, const Arena* arena, std::string_view key);
// The word for a node: the shared empty nodes have none.
std::uint64_t ArrayWord(const NodeHeader* node);
std::uint64_t ObjectWord(const NodeHeader* node);

// Nodes start on a word boundary, so that their words can be read in place.
constexpr std::size_t kNodeAlignment = alignof(std::uint64_t);
constexpr std::size_t RoundUpToNode(std::size_t bytes) {
  return (bytes + kNodeAlignment - 1) / kNodeAlignment * kNodeAlignment;
}
// An array member is one word; an object member one word and one 4-byte key offset, the keys
// packed after the words (offsets, not pointers, halve the room that keys take).
constexpr std::size_t kArrayMemberBytes = sizeof(std::uint64_t);
constexpr std::size_t kObjectMemberBytes = sizeof(std::uint64_t) + sizeof(std::uint32_t);

// Bytes of a node with room for n members.
constexpr std::size_t ArrayBytes(std::size_t n) {
  return sizeof(NodeHeader) + kArrayMemberBytes * n;
}
constexpr std::size_t ObjectBytes(std::size_t n) {
  return sizeof(NodeHeader) + RoundUpToNode(kObjectMemberBytes * n);
}

struct Arena {
  // Starts with room for about `expected` bytes of nodes and texts.
  static Arena* New(std::size_t expected = 0);
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Room for n bytes aligned for a node.
  void* Node(std::size_t n) {
    // The bytes from pos_ up to the next node boundary (texts before it may end anywhere).
    std::size_t skip =
        static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(pos_) & (kNodeAlignment - 1));
    if (static_cast<std::size_t>(end_ - pos_) < skip + n) return NodeInNewChunk(n);
    char* at = pos_ + skip;
    pos_ = at + n;
    return at;
  }
  NodeHeader* NewArray(std::size_t n) {
    auto* node = static_cast<NodeHeader*>(Node(ArrayBytes(n)));
    *node = {static_cast<std::uint32_t>(n), 0};
    return node;
  }
  NodeHeader* NewObject(std::size_t n) {
    auto* node = static_cast<NodeHeader*>(Node(ObjectBytes(n)));
    *node = {static_cast<std::uint32_t>(n), 0};
    return node;
  }
  // A text block; the word of the text.
  std::uint64_t NewText(std::string_view text) {
    if (text.empty()) return word::MakePointer(word::Tag::kText, kEmptyText);
    std::size_t n = word::TextBlockBytes(text.size());
    if (static_cast<std::size_t>(end_ - pos_) < n) NewChunk(n);
    end_ -= n;
    auto size = static_cast<std::uint32_t>(text.size());
    if (size < word::kLongText) {
      end_[0] = static_cast<char>(size);
      std::memcpy(end_ + 1, text.data(), size);
    } else {
      end_[0] = static_cast<char>(word::kLongText);
      std::memcpy(end_ + 1, &size, sizeof size);
      std::memcpy(end_ + 5, text.data(), size);
    }
    return word::MakePointer(word::Tag::kText, end_);
  }

  // Gives back the room of `old`, the node made just before `latest`, when `latest` is the last
  // thing made: `latest` moves down into it. Only for an arena that no other handle holds.
  NodeHeader* Reclaim(const NodeHeader* old, std::size_t oldBytes, NodeHeader* latest,
                      std::size_t latestBytes) {
    auto* start = reinterpret_cast<char*>(const_cast<NodeHeader*>(old));
    auto* moved = reinterpret_cast<char*>(latest);
    if (start + oldBytes != moved || moved + latestBytes != pos_) return latest;
    std::memmove(start, moved, latestBytes);
    pos_ = start + latestBytes;
    return reinterpret_cast<NodeHeader*>(start);
  }

  // Adds a key to the pool; its offset. The pool never moves: a grown pool leaves the old block
  // in place until the arena goes, so that keys read back stay valid.
  std::uint32_t NewKey(std::string_view key);
  std::string_view Key(std::uint32_t offset) const {
    std::uint32_t size;
    std::memcpy(&size, keys_ + offset, sizeof size);
    return {keys_ + offset + sizeof size, size};
  }

  // A copy of the value in this arena (the same word when it is already here or a scalar).
  std::uint64_t Import(std::uint64_t w, const Arena* from);

  std::atomic<std::size_t> refs{1};

 private:
  friend void Release(Arena* arena) noexcept;
  struct Chunk {
    Chunk* next;
    std::size_t size;
  };

  Arena() = default;
  ~Arena();
  void NewChunk(std::size_t n);
  void* NodeInNewChunk(std::size_t n);

  Chunk* chunks_ = nullptr;
  char* pos_ = nullptr;    // the end of the nodes in the newest chunk
  char* end_ = nullptr;    // the start of its texts
  std::size_t grown_ = 0;  // bytes of chunks so far
  char* keys_ = nullptr;
  std::size_t keySize_ = 0;
  std::size_t keyCapacity_ = 0;
  std::vector<std::pair<char*, std::size_t>> retiredKeys_;
};

// How the library makes and opens handles.
struct Access {
  static std::uint64_t Word(const Value& v) { return v.word_; }
  static Arena* ArenaOf(const Value& v) { return v.arena_; }
  static const NodeHeader* Node(const Array& a) { return a.node_; }
  static Arena* ArenaOf(const Array& a) { return a.arena_; }
  static const NodeHeader* Node(const Object& o) { return o.node_; }
  static Arena* ArenaOf(const Object& o) { return o.arena_; }
  // Takes the handle's reference to its arena.
  static Arena* Release(Array& a) { return std::exchange(a.arena_, nullptr); }
  static Arena* Release(Object& o) { return std::exchange(o.arena_, nullptr); }

  // Handles that take over one reference to the arena (none for a null arena).
  static Value MakeValue(std::uint64_t w, Arena* arena) {
    if (word::HasStorage(w)) return Value(w, arena);
    detail::Release(arena);
    return Value(w, nullptr);
  }
  static Array MakeArray(const NodeHeader* node, Arena* arena) { return Array(node, arena); }
  static Object MakeObject(const NodeHeader* node, Arena* arena) { return Object(node, arena); }

  // Handles that share the arena.
  static Value ShareValue(std::uint64_t w, Arena* arena) {
    if (!word::HasStorage(w)) return Value(w, nullptr);
    Retain(arena);
    return Value(w, arena);
  }
};

}  // namespace tarvaneapi::detail
