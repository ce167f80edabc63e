// The handles of values, and equality of values.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <tuple>
#include <variant>
#include <vector>

#include "arena.hpp"
#include "key_order.hpp"

namespace tarvaneapi {
namespace detail {

// These shared nodes stand for empty and absent containers without an arena. ArrayWord and
// ObjectWord recognise them by address, so they must remain single objects.
const NodeHeader kEmptyArrayNode{0, 0};
const NodeHeader kEmptyObjectNode{0, 0};
const NodeHeader kAbsentObjectNode{0, 1};
const char kEmptyText[1] = {0};

void Retain(Arena* arena) noexcept {
  // Relaxed order is enough, because the caller already holds a reference that keeps the arena
  // alive. A null arena means there is nothing to count.
  if (arena != nullptr) arena->refs.fetch_add(1, std::memory_order_relaxed);
}

void Release(Arena* arena) noexcept {
  // The holder that takes the count from 1 to 0 deletes the arena. Acquire-release order makes the
  // other holders' earlier work on it visible before the delete.
  if (arena != nullptr && arena->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete arena;
}

std::uint64_t ArrayWord(const NodeHeader* node) {
  return node == &kEmptyArrayNode ? word::kEmptyArray : word::MakePointer(word::Tag::kArray, node);
}

std::uint64_t ObjectWord(const NodeHeader* node) {
  if (node == &kEmptyObjectNode) return word::kEmptyObject;
  if (node == &kAbsentObjectNode) return word::kAbsentObject;
  return word::MakePointer(word::Tag::kObject, node);
}

namespace {

// Raised by the As and Take accessors when the value is of another kind.
[[noreturn]] void WrongKind() {
  throw std::bad_variant_access();
}

// The index of the first key not below `key`.
std::uint32_t LowerBound(const NodeHeader* node, const Arena* arena, std::string_view key) {
  // Needs the node's keys in ascending order, which FromEntries and Set maintain. The result
  // equals the size when every key is below `key`, so callers must check it before reading a key
  // there.
  const std::uint32_t* keys = Keys(node);
  std::uint32_t low = 0;
  std::uint32_t high = node->size;
  while (low < high) {
    std::uint32_t middle = low + (high - low) / 2;
    if (arena->Key(keys[middle]) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

std::uint64_t Member(const NodeHeader* node, const Arena* arena, std::string_view key) {
  std::uint32_t i = LowerBound(node, arena, key);
  // A missing key yields the null word, so callers cannot tell it from a key whose stored value is
  // null.
  if (i == node->size || arena->Key(Keys(node)[i]) != key) return word::kNull;
  return Items(node)[i];
}

}  // namespace detail

using detail::Access;
using detail::Arena;
using detail::NodeHeader;
namespace word = detail::word;

Value::Value() noexcept : word_(word::kNull), arena_(nullptr) {}

// Out of line: g++ 12 mistakes the null word left behind for a pointer freed by whatever later
// shares the storage (an std::expected's error text).
Value::Value(Value&& other) noexcept : word_(other.word_), arena_(other.arena_) {
  // The source becomes a plain null without an arena, so the reference it held now has one owner.
  other.word_ = word::kNull;
  other.arena_ = nullptr;
}

Value::Value(bool b) noexcept : word_(b ? word::kTrue : word::kFalse), arena_(nullptr) {}

Value::Value(double d) noexcept : word_(word::FromDouble(d)), arena_(nullptr) {}

Value::Value(std::string_view s)
    : word_(word::MakePointer(word::Tag::kText, detail::kEmptyText)), arena_(nullptr) {
  // Empty text stays on the shared empty block and needs no arena.
  if (s.empty()) return;
  if (s.size() > UINT32_MAX) throw std::length_error("text too long");
  arena_ = Arena::New(word::TextBlockBytes(s.size()));
  word_ = arena_->NewText(s);
}

Value::Value(Array a) noexcept
    : word_(detail::ArrayWord(Access::Node(a))), arena_(Access::Release(a)) {}

Value::Value(Object o) noexcept
    : word_(detail::ObjectWord(Access::Node(o))), arena_(Access::Release(o)) {}

Value::Kind Value::GetKind() const noexcept {
  return word::KindOf(word_);
}

bool Value::AsBool() const {
  if (!IsBool()) detail::WrongKind();
  return word_ == word::kTrue;
}

double Value::AsNumber() const {
  if (!IsNumber()) detail::WrongKind();
  return word::ToDouble(word_);
}

// The view points into the text block, so it must not be used after the arena holding that block
// is gone.
std::string_view Value::TextView() const {
  if (!IsText()) detail::WrongKind();
  return word::Text(word_);
}

Array Value::AsArray() const {
  if (!IsArray()) detail::WrongKind();
  // The value keeps its own reference, so the returned handle needs a second one.
  detail::Retain(arena_);
  return Access::MakeArray(detail::ArrayNode(word_), arena_);
}

Object Value::AsObject() const {
  if (!IsObject()) detail::WrongKind();
  detail::Retain(arena_);
  return Access::MakeObject(detail::ObjectNode(word_), arena_);
}

// Moves the value's reference into the array without touching the count, and leaves the value
// null. The kind is checked first, so a wrong kind throws with the value unchanged.
Array Value::TakeArray() && {
  if (!IsArray()) detail::WrongKind();
  Arena* arena = std::exchange(arena_, nullptr);
  return Access::MakeArray(detail::ArrayNode(std::exchange(word_, word::kNull)), arena);
}

Object Value::TakeObject() && {
  if (!IsObject()) detail::WrongKind();
  Arena* arena = std::exchange(arena_, nullptr);
  return Access::MakeObject(detail::ObjectNode(std::exchange(word_, word::kNull)), arena);
}

Array::Array(std::initializer_list<Value> items) : Array(std::vector<Value>(items)) {}

Array::Array(const std::vector<Value>& items) {
  if (items.empty()) return;
  if (items.size() > UINT32_MAX) throw std::length_error("array too long");
  arena_ = Arena::New(detail::ArrayBytes(items.size()));
  NodeHeader* node = arena_->NewArray(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items may come from different arenas, but readers of the array pair each word with the
    // array's single arena_. Import therefore brings each one into the new arena first.
    detail::Items(node)[i] = arena_->Import(Access::Word(items[i]), Access::ArenaOf(items[i]));
  }
  // The node is attached only once all its items are filled in.
  node_ = node;
}

Value Array::iterator::operator*() const {
  return Access::ShareValue(*at_, arena_);
}

Value Array::at(std::size_t index) const {
  // The checked form of operator[]: an index equal to the size already throws.
  if (index >= size()) throw std::out_of_range("array index out of range");
  return (*this)[index];
}

// An absent object has no entries, like an empty one, yet operator== tells the two apart.
Object Object::Absent() noexcept {
  return Object(&detail::kAbsentObjectNode, nullptr);
}

Value Object::Get(std::string_view key) const {
  return Access::ShareValue(detail::Member(node_, arena_, key), arena_);
}

// The index counts in key order, not in the order of insertion.
ObjectEntry Object::EntryAt(const NodeHeader* node, Arena* arena, std::size_t index) {
  return {arena->Key(detail::Keys(node)[index]),
          Access::ShareValue(detail::Items(node)[index], arena)};
}

ObjectEntry EntryList::at(std::size_t index) const {
  if (index >= size()) throw std::out_of_range("entry index out of range");
  return (*this)[index];
}

void Object::Set(std::string_view key, Value value) {
  // An object without an arena, or one whose arena is shared, first moves to a new arena; other
  // holders keep seeing the old entries. With a count of 1 the existing arena is used directly.
  if (arena_ == nullptr || arena_->refs.load(std::memory_order_acquire) > 1) {
    // Storage of its own, so that changes never grow storage that others hold.
    Arena* own = Arena::New();
    std::uint64_t w;
    try {
      w = own->Import(detail::ObjectWord(node_), arena_);
    } catch (...) {
      // Until the import succeeds, node_ and arena_ are untouched, so a failure only has to give
      // up the new arena.
      detail::Release(own);
      throw;
    }
    detail::Release(arena_);  // others still hold it, so the key may still be read from it
    arena_ = own;
    node_ = detail::ObjectNode(w);
  }
  std::uint32_t n = node_->size;
  std::uint32_t at = detail::LowerBound(node_, arena_, key);
  // The bound check must come first, since LowerBound returns n when the key belongs at the end.
  bool replace = at < n && arena_->Key(detail::Keys(node_)[at]) == key;
  if (!replace && n == UINT32_MAX) throw std::length_error("object too large");
  std::uint32_t size = replace ? n : n + 1;
  // The value, the key and the new node are all made while node_ still names the old entries, so
  // an exception here leaves the object's content as it was.
  std::uint64_t w = arena_->Import(Access::Word(value), Access::ArenaOf(value));
  std::uint32_t newKey = replace ? 0 : arena_->NewKey(key);
  NodeHeader* node = arena_->NewObject(size);
  const std::uint64_t* items = detail::Items(node_);
  const std::uint32_t* keys = detail::Keys(node_);
  std::uint64_t* intoItems = detail::Items(node);
  std::uint32_t* intoKeys = detail::Keys(node);
  // Builds the new node around position `at`. Adding "b" to keys a, c gives at = 1 and rest = 1:
  // "a" is copied, "b" is placed at 1, and "c" moves to 2. Replacing "c" gives at = 1 and rest =
  // 2, so the old item is skipped and the size stays 2.
  std::copy(items, items + at, intoItems);
  std::copy(keys, keys + at, intoKeys);
  intoItems[at] = w;
  // A replaced entry keeps the key already stored in the arena.
  intoKeys[at] = replace ? keys[at] : newKey;
  std::uint32_t rest = replace ? at + 1 : at;
  std::copy(items + rest, items + n, intoItems + at + 1);
  std::copy(keys + rest, keys + n, intoKeys + at + 1);
  // Nothing else can reach the old node: a run of Sets reuses one stretch of storage.
  node_ = arena_->Reclaim(node_, detail::ObjectBytes(n), node, detail::ObjectBytes(size));
}

Object Object::FromEntries(const std::vector<Entry>& entries) {
  if (entries.empty()) return Object();
  // The limit also lets each entry's position fit the 32-bit index stored in `kept`.
  if (entries.size() > UINT32_MAX) throw std::length_error("object too large");
  // Small records of key prefix and index are ordered in place of the entries themselves, which
  // stay where they are.
  std::vector<detail::OrderedKey> kept(entries.size());
  for (std::uint32_t i = 0; i < kept.size(); ++i)
    kept[i] = {detail::KeyPrefix(entries[i].first), i};
  detail::OrderKeys(kept, [&](std::uint32_t i) { return std::string_view(entries[i].first); });
  // The sizes come from `kept` as OrderKeys leaves it, not from `entries`. The object owns the
  // arena from here on and shows the shared empty node until the real one is complete.
  Object object(&detail::kEmptyObjectNode, Arena::New(detail::ObjectBytes(kept.size())));
  NodeHeader* node = object.arena_->NewObject(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Following `kept` writes the keys in the order that LowerBound's binary search relies on.
    const Entry& entry = entries[kept[i].index];
    detail::Items(node)[i] =
        object.arena_->Import(Access::Word(entry.second), Access::ArenaOf(entry.second));
    detail::Keys(node)[i] = object.arena_->NewKey(entry.first);
  }
  object.node_ = node;
  return object;
}

namespace {

// Compares with a stack of pending pairs of its own (see Import).
bool EqualWords(std::uint64_t a, const Arena* ta, std::uint64_t b, const Arena* tb) {
  // Pending pairs live in this vector, so deeply nested values cannot exhaust the call stack. Each
  // pair belongs to the same two arenas, ta and tb, throughout.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> todo;
  for (;;) {
    Value::Kind kind = word::KindOf(a);
    if (kind != word::KindOf(b)) return false;
    switch (kind) {
      case Value::Kind::kNumber:
        // Compared as doubles, not as words: 0.0 equals -0.0, and a NaN is unequal even to itself.
        if (word::ToDouble(a) != word::ToDouble(b)) return false;
        break;
      case Value::Kind::kText:
        if (word::Text(a) != word::Text(b)) return false;
        break;
      case Value::Kind::kArray: {
        const NodeHeader* p = detail::ArrayNode(a);
        const NodeHeader* q = detail::ArrayNode(b);
        if (p->size != q->size) return false;
        // Pushed from the last to the first, so that the first items are popped and compared
        // first.
        for (std::uint32_t i = p->size; i-- > 0;) {
          todo.emplace_back(detail::Items(p)[i], detail::Items(q)[i]);
        }
        break;
      }
      case Value::Kind::kObject: {
        const NodeHeader* p = detail::ObjectNode(a);
        const NodeHeader* q = detail::ObjectNode(b);
        // Equal sizes make the loop below valid for both nodes, and an absent object differs from
        // an empty one here.
        if (p->absent != q->absent || p->size != q->size) return false;
        for (std::uint32_t i = p->size; i-- > 0;) {
          // Key numbers belong to their own arena, so the key texts are compared. Both nodes are
          // sorted, so equal objects match position by position. Empty objects, which may have no
          // arena, never reach this line.
          if (ta->Key(detail::Keys(p)[i]) != tb->Key(detail::Keys(q)[i])) return false;
          todo.emplace_back(detail::Items(p)[i], detail::Items(q)[i]);
        }
        break;
      }
      default:  // null and booleans: the word is the value
        if (a != b) return false;
    }
    // Equality is certain only when no pair is left; a mismatch has already returned.
    if (todo.empty()) return true;
    std::tie(a, b) = todo.back();
    todo.pop_back();
  }
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  return EqualWords(a.word_, a.arena_, b.word_, b.arena_);
}

// Turning the nodes into words lets empty and absent objects take the same path as those nested
// inside values.
bool operator==(const Object& a, const Object& b) {
  return EqualWords(detail::ObjectWord(Access::Node(a)), Access::ArenaOf(a),
                    detail::ObjectWord(Access::Node(b)), Access::ArenaOf(b));
}

}  // namespace tarvaneapi
