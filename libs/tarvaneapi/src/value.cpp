// Storage of values in trees, the handles, and equality of values.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "big_block.hpp"
#include "value_tree.hpp"

namespace tarvaneapi {
namespace detail {

const NodeHeader kEmptyArrayNode{0, 0};
const NodeHeader kEmptyObjectNode{0, 0};
const NodeHeader kAbsentObjectNode{0, 1};
const char kEmptyText[1] = {0};

void Retain(Tree* tree) noexcept {
  if (tree != nullptr) tree->refs.fetch_add(1, std::memory_order_relaxed);
}

void Release(Tree* tree) noexcept {
  if (tree != nullptr && tree->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete tree;
}

std::uint64_t ArrayWord(const NodeHeader* node) {
  return node == &kEmptyArrayNode ? word::kEmptyArray : word::MakePointer(word::Tag::Array, node);
}

std::uint64_t ObjectWord(const NodeHeader* node) {
  if (node == &kEmptyObjectNode) return word::kEmptyObject;
  if (node == &kAbsentObjectNode) return word::kAbsentObject;
  return word::MakePointer(word::Tag::Object, node);
}

namespace {

// Chunks grow with the tree, so that a tree of n bytes has O(log n) of them; a chunk's unused
// end costs address space only where the system maps pages on first use.
constexpr std::size_t kFirstChunk = 512;
constexpr std::size_t kLargestStep = std::size_t{64} << 20;
// Payloads hold 48 bits of address.
constexpr std::uintptr_t kAddressLimit = std::uintptr_t{1} << 48;

}  // namespace

Tree* Tree::New(std::size_t expected) {
  auto* tree = new Tree();
  if (expected > 0) {
    try {
      tree->newChunk(expected);
    } catch (...) {
      delete tree;
      throw;
    }
  }
  return tree;
}

Tree::~Tree() {
  for (Chunk* chunk = chunks_; chunk != nullptr;) {
    Chunk* next = chunk->next;
    FreeBlock(chunk, chunk->size);
    chunk = next;
  }
  if (keys_ != nullptr) FreeBlock(keys_, keyCapacity_);
  for (auto [block, size] : retiredKeys_) FreeBlock(block, size);
}

void Tree::newChunk(std::size_t n) {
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

void* Tree::nodeInNewChunk(std::size_t n) {
  newChunk(n);
  return Node(n);  // a chunk's start is aligned
}

std::uint32_t Tree::NewKey(std::string_view key) {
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

// Copies with a stack of pending containers of its own, so that the deepest tree the reader
// accepts costs heap, not call stack. Each container gets its node at its final size first;
// its members are filled in later.
std::uint64_t Tree::Import(std::uint64_t w, const Tree* from) {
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
      case word::Tag::Text:
        return NewText(word::Text(v));
      case word::Tag::Array: {
        const NodeHeader* node = word::Pointer<NodeHeader>(v);
        NodeHeader* to = NewArray(node->size);
        todo.push_back({node, to, false});
        return word::MakePointer(word::Tag::Array, to);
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

namespace {

[[noreturn]] void wrongKind() {
  throw std::bad_variant_access();
}

// The index of the first key not below `key`.
std::uint32_t lowerBound(const NodeHeader* node, const Tree* tree, std::string_view key) {
  const std::uint32_t* keys = Keys(node);
  std::uint32_t low = 0;
  std::uint32_t high = node->size;
  while (low < high) {
    std::uint32_t middle = low + (high - low) / 2;
    if (tree->Key(keys[middle]) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

std::uint64_t Member(const NodeHeader* node, const Tree* tree, std::string_view key) {
  std::uint32_t i = lowerBound(node, tree, key);
  if (i == node->size || tree->Key(Keys(node)[i]) != key) return word::kNull;
  return Items(node)[i];
}

}  // namespace detail

using detail::Access;
using detail::NodeHeader;
using detail::Tree;
namespace word = detail::word;

Value::Value() noexcept : word_(word::kNull), tree_(nullptr) {}

// Out of line: g++ 12 mistakes the null word left behind for a pointer freed by whatever later
// shares the storage (an std::expected's error text).
Value::Value(Value&& other) noexcept : word_(other.word_), tree_(other.tree_) {
  other.word_ = word::kNull;
  other.tree_ = nullptr;
}

Value::Value(bool b) noexcept : word_(b ? word::kTrue : word::kFalse), tree_(nullptr) {}

Value::Value(double d) noexcept : word_(word::FromDouble(d)), tree_(nullptr) {}

Value::Value(std::string_view s)
    : word_(word::MakePointer(word::Tag::Text, detail::kEmptyText)), tree_(nullptr) {
  if (s.empty()) return;
  if (s.size() > UINT32_MAX) throw std::length_error("text too long");
  tree_ = Tree::New(word::TextBlockBytes(s.size()));
  word_ = tree_->NewText(s);
}

Value::Value(Array a) noexcept
    : word_(detail::ArrayWord(Access::Node(a))), tree_(Access::Release(a)) {}

Value::Value(Object o) noexcept
    : word_(detail::ObjectWord(Access::Node(o))), tree_(Access::Release(o)) {}

Value::Kind Value::GetKind() const noexcept {
  return word::KindOf(word_);
}

bool Value::AsBool() const {
  if (!IsBool()) detail::wrongKind();
  return word_ == word::kTrue;
}

double Value::AsNumber() const {
  if (!IsNumber()) detail::wrongKind();
  return word::ToDouble(word_);
}

std::string_view Value::TextView() const {
  if (!IsText()) detail::wrongKind();
  return word::Text(word_);
}

Array Value::AsArray() const {
  if (!IsArray()) detail::wrongKind();
  detail::Retain(tree_);
  return Access::MakeArray(detail::ArrayNode(word_), tree_);
}

Object Value::AsObject() const {
  if (!IsObject()) detail::wrongKind();
  detail::Retain(tree_);
  return Access::MakeObject(detail::ObjectNode(word_), tree_);
}

Array Value::TakeArray() && {
  if (!IsArray()) detail::wrongKind();
  Tree* tree = std::exchange(tree_, nullptr);
  return Access::MakeArray(detail::ArrayNode(std::exchange(word_, word::kNull)), tree);
}

Object Value::TakeObject() && {
  if (!IsObject()) detail::wrongKind();
  Tree* tree = std::exchange(tree_, nullptr);
  return Access::MakeObject(detail::ObjectNode(std::exchange(word_, word::kNull)), tree);
}

Array::Array(std::initializer_list<Value> items) : Array(std::vector<Value>(items)) {}

Array::Array(const std::vector<Value>& items) {
  if (items.empty()) return;
  if (items.size() > UINT32_MAX) throw std::length_error("array too long");
  tree_ = Tree::New(detail::ArrayBytes(items.size()));
  NodeHeader* node = tree_->NewArray(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    detail::Items(node)[i] = tree_->Import(Access::Word(items[i]), Access::TreeOf(items[i]));
  }
  node_ = node;
}

Value Array::iterator::operator*() const {
  return Access::ShareValue(*at_, tree_);
}

Value Array::at(std::size_t index) const {
  if (index >= size()) throw std::out_of_range("array index out of range");
  return (*this)[index];
}

Object Object::Absent() noexcept {
  return Object(&detail::kAbsentObjectNode, nullptr);
}

Value Object::Get(std::string_view key) const {
  return Access::ShareValue(detail::Member(node_, tree_, key), tree_);
}

ObjectEntry Object::entry(const NodeHeader* node, Tree* tree, std::size_t index) {
  return {tree->Key(detail::Keys(node)[index]),
          Access::ShareValue(detail::Items(node)[index], tree)};
}

ObjectEntry EntryList::at(std::size_t index) const {
  if (index >= size()) throw std::out_of_range("entry index out of range");
  return (*this)[index];
}

void Object::Set(std::string_view key, Value value) {
  if (tree_ == nullptr || tree_->refs.load(std::memory_order_acquire) > 1) {
    // Storage of its own, so that changes never grow storage that others hold.
    Tree* own = Tree::New();
    std::uint64_t w;
    try {
      w = own->Import(detail::ObjectWord(node_), tree_);
    } catch (...) {
      detail::Release(own);
      throw;
    }
    detail::Release(tree_);  // others still hold it, so the key may still be read from it
    tree_ = own;
    node_ = detail::ObjectNode(w);
  }
  std::uint32_t n = node_->size;
  std::uint32_t at = detail::lowerBound(node_, tree_, key);
  bool replace = at < n && tree_->Key(detail::Keys(node_)[at]) == key;
  if (!replace && n == UINT32_MAX) throw std::length_error("object too large");
  std::uint32_t size = replace ? n : n + 1;
  std::uint64_t w = tree_->Import(Access::Word(value), Access::TreeOf(value));
  std::uint32_t newKey = replace ? 0 : tree_->NewKey(key);
  NodeHeader* node = tree_->NewObject(size);
  const std::uint64_t* items = detail::Items(node_);
  const std::uint32_t* keys = detail::Keys(node_);
  std::uint64_t* intoItems = detail::Items(node);
  std::uint32_t* intoKeys = detail::Keys(node);
  std::copy(items, items + at, intoItems);
  std::copy(keys, keys + at, intoKeys);
  intoItems[at] = w;
  intoKeys[at] = replace ? keys[at] : newKey;
  std::uint32_t rest = replace ? at + 1 : at;
  std::copy(items + rest, items + n, intoItems + at + 1);
  std::copy(keys + rest, keys + n, intoKeys + at + 1);
  // Nothing else can reach the old node: a run of Sets reuses one stretch of storage.
  node_ = tree_->Reclaim(node_, detail::ObjectBytes(n), node, detail::ObjectBytes(size));
}

Object Object::FromEntries(const std::vector<Entry>& entries) {
  if (entries.empty()) return Object();
  if (entries.size() > UINT32_MAX) throw std::length_error("object too large");
  // Byte order of the keys; of equal keys the one given last.
  std::vector<std::uint32_t> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entries[a].first < entries[b].first;
  });
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && entries[order[i]].first == entries[order[i + 1]].first) continue;
    kept.push_back(order[i]);
  }
  Object object(&detail::kEmptyObjectNode, Tree::New(detail::ObjectBytes(kept.size())));
  NodeHeader* node = object.tree_->NewObject(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Entry& entry = entries[kept[i]];
    detail::Items(node)[i] =
        object.tree_->Import(Access::Word(entry.second), Access::TreeOf(entry.second));
    detail::Keys(node)[i] = object.tree_->NewKey(entry.first);
  }
  object.node_ = node;
  return object;
}

namespace {

// Compares with a stack of pending pairs of its own (see Import).
bool equalWords(std::uint64_t a, const Tree* ta, std::uint64_t b, const Tree* tb) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> todo;
  for (;;) {
    Value::Kind kind = word::KindOf(a);
    if (kind != word::KindOf(b)) return false;
    switch (kind) {
      case Value::Kind::Number:
        if (word::ToDouble(a) != word::ToDouble(b)) return false;
        break;
      case Value::Kind::Text:
        if (word::Text(a) != word::Text(b)) return false;
        break;
      case Value::Kind::Array: {
        const NodeHeader* p = detail::ArrayNode(a);
        const NodeHeader* q = detail::ArrayNode(b);
        if (p->size != q->size) return false;
        for (std::uint32_t i = p->size; i-- > 0;) {
          todo.emplace_back(detail::Items(p)[i], detail::Items(q)[i]);
        }
        break;
      }
      case Value::Kind::Object: {
        const NodeHeader* p = detail::ObjectNode(a);
        const NodeHeader* q = detail::ObjectNode(b);
        if (p->absent != q->absent || p->size != q->size) return false;
        for (std::uint32_t i = p->size; i-- > 0;) {
          if (ta->Key(detail::Keys(p)[i]) != tb->Key(detail::Keys(q)[i])) return false;
          todo.emplace_back(detail::Items(p)[i], detail::Items(q)[i]);
        }
        break;
      }
      default:  // null and booleans: the word is the value
        if (a != b) return false;
    }
    if (todo.empty()) return true;
    std::tie(a, b) = todo.back();
    todo.pop_back();
  }
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  return equalWords(a.word_, a.tree_, b.word_, b.tree_);
}

bool operator==(const Object& a, const Object& b) {
  return equalWords(detail::ObjectWord(Access::Node(a)), Access::TreeOf(a),
                    detail::ObjectWord(Access::Node(b)), Access::TreeOf(b));
}

}  // namespace tarvaneapi
