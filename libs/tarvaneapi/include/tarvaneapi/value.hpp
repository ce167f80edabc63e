// The value model of API answers: Value, Array and Object, handles that share their storage.
// Reading and writing JSON is in json.hpp, the text forms (Str, Render) in render.hpp.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvaneapi {

class Value;
class Object;
class Array;

namespace detail {
// Every text, array and object lives in an arena: one allocation area shared by the values read
// from one answer (or built together), freed when the last handle into it goes. Nodes in an
// arena never change once made, so handles may share them freely; building (Object::Set, Array)
// adds to an arena without a lock, so the handles of one arena belong to one thread at a time.
struct Arena;
void Retain(Arena* arena) noexcept;
void Release(Arena* arena) noexcept;
// The start of every array and object node: the number of members, and for objects whether
// the object is absent.
struct NodeHeader {
  std::uint32_t size;
  std::uint32_t absent;
};
// The nodes of the empty array and of the present empty object: what an array or object handle
// holds when it holds no storage.
extern const NodeHeader kEmptyArrayNode;
extern const NodeHeader kEmptyObjectNode;
// The library's own access to the storage behind the handles.
struct Access;

// What an array or object handle holds: a node and a share of the arena it lives in (none for
// the shared empty nodes). Moved from, it holds the empty node.
template <const NodeHeader* Empty>
class NodeHandle {
 public:
  NodeHandle() noexcept = default;
  NodeHandle(const NodeHeader* node, Arena* arena) noexcept : node_(node), arena_(arena) {}
  NodeHandle(const NodeHandle& other) noexcept : node_(other.node_), arena_(other.arena_) {
    Retain(arena_);
  }
  NodeHandle(NodeHandle&& other) noexcept
      : node_(std::exchange(other.node_, Empty)), arena_(std::exchange(other.arena_, nullptr)) {}
  NodeHandle& operator=(NodeHandle other) noexcept {
    std::swap(node_, other.node_);
    std::swap(arena_, other.arena_);
    return *this;
  }
  ~NodeHandle() { Release(arena_); }

 protected:
  const NodeHeader* node_ = Empty;
  Arena* arena_ = nullptr;
};
}  // namespace detail

// One JSON value: a handle of 16 bytes. Copies share the storage of texts, arrays and objects.
class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kText, kArray, kObject };

  Value() noexcept;  // null
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept;
  Value(double d) noexcept;
  Value(int i) noexcept : Value(static_cast<double>(i)) {}
  Value(std::string_view s);
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a) noexcept;
  Value(Object o) noexcept;

  Value(const Value& other) noexcept : word_(other.word_), arena_(other.arena_) {
    detail::Retain(arena_);
  }
  // A value moved from is null.
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other) noexcept {
    Value copy(other);
    swap(copy);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    Value moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~Value() { detail::Release(arena_); }

  Kind GetKind() const noexcept;
  bool IsNull() const noexcept { return GetKind() == Kind::kNull; }
  bool IsBool() const noexcept { return GetKind() == Kind::kBool; }
  bool IsNumber() const noexcept { return GetKind() == Kind::kNumber; }
  bool IsText() const noexcept { return GetKind() == Kind::kText; }
  bool IsArray() const noexcept { return GetKind() == Kind::kArray; }
  bool IsObject() const noexcept { return GetKind() == Kind::kObject; }

  // Accessors; calling one for another kind is a programming error (std::bad_variant_access).
  bool AsBool() const;
  double AsNumber() const;
  // The text as a copy; TextView reads it in place, valid while the value's storage lives.
  std::string AsText() const { return std::string(TextView()); }
  std::string_view TextView() const;
  Array AsArray() const;
  Object AsObject() const;

  Array TakeArray() &&;
  Object TakeObject() &&;

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend struct detail::Access;
  Value(std::uint64_t word, detail::Arena* arena) noexcept : word_(word), arena_(arena) {}
  void swap(Value& other) noexcept {
    std::swap(word_, other.word_);
    std::swap(arena_, other.arena_);
  }

  std::uint64_t word_;    // a number, or the kind and where its storage is
  detail::Arena* arena_;  // the storage held, if any
};

// An ordered list of values: a handle that shares its storage with its copies.
class Array : private detail::NodeHandle<&detail::kEmptyArrayNode> {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using reference = Value;
    using pointer = void;

    iterator() = default;
    Value operator*() const;
    Value operator[](difference_type n) const { return *(*this + n); }
    iterator& operator++() { return ++at_, *this; }
    iterator operator++(int) { return iterator(at_++, arena_); }
    iterator& operator--() { return --at_, *this; }
    iterator operator--(int) { return iterator(at_--, arena_); }
    iterator& operator+=(difference_type n) { return at_ += n, *this; }
    iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(iterator a, iterator b) { return a.at_ - b.at_; }
    friend bool operator==(iterator a, iterator b) { return a.at_ == b.at_; }
    friend auto operator<=>(iterator a, iterator b) { return a.at_ <=> b.at_; }

   private:
    friend class Array;
    iterator(const std::uint64_t* at, detail::Arena* arena) : at_(at), arena_(arena) {}
    const std::uint64_t* at_ = nullptr;
    detail::Arena* arena_ = nullptr;
  };

  Array() noexcept = default;  // empty; an array moved from is empty too
  Array(std::initializer_list<Value> items);
  explicit Array(const std::vector<Value>& items);

  std::size_t size() const noexcept { return node_->size; }
  bool empty() const noexcept { return node_->size == 0; }
  Value operator[](std::size_t index) const {
    return *(begin() + static_cast<std::ptrdiff_t>(index));
  }
  Value at(std::size_t index) const;
  iterator begin() const noexcept { return iterator(Items(), arena_); }
  iterator end() const noexcept { return iterator(Items() + node_->size, arena_); }

 private:
  friend struct detail::Access;
  Array(const detail::NodeHeader* node, detail::Arena* arena) noexcept : NodeHandle(node, arena) {}
  const std::uint64_t* Items() const noexcept {
    return reinterpret_cast<const std::uint64_t*>(node_ + 1);
  }
};

// One entry of an object: the key, valid while the object's storage lives, and the value.
struct ObjectEntry {
  std::string_view first;
  Value second;
};
class EntryList;

// A decoded JSON object: unique text keys, kept in ascending byte order of the keys.
// An absent Object (read from the literal null) reads like an empty one, renders as "map[]"
// and is written as JSON null. A handle that shares its storage with its copies.
class Object : private detail::NodeHandle<&detail::kEmptyObjectNode> {
 public:
  using Entry = ObjectEntry;

  Object() noexcept = default;  // present and empty; an object moved from is too
  static Object Absent() noexcept;

  bool IsAbsent() const noexcept { return node_->absent != 0; }
  // The value under the key; a null Value when the key is missing.
  Value Get(std::string_view key) const;
  // Adds the entry, replacing the value of an existing equal key; makes the object present.
  // Other handles keep seeing what they saw: an object that shares its storage first gets a
  // copy of its own.
  void Set(std::string_view key, Value value);
  // Builds an object at once: keys in byte order, the last of equal keys kept.
  static Object FromEntries(const std::vector<Entry>& entries);
  std::size_t size() const noexcept { return node_->size; }
  bool empty() const noexcept { return node_->size == 0; }
  // The entries in ascending byte order of their keys.
  EntryList Entries() const;

 private:
  friend struct detail::Access;
  friend class EntryList;
  Object(const detail::NodeHeader* node, detail::Arena* arena) noexcept : NodeHandle(node, arena) {}
  static Entry EntryAt(const detail::NodeHeader* node, detail::Arena* arena, std::size_t index);
};

// The entries of an object, read in place; holds the object's storage. Its iterators stay
// valid while the object does.
class EntryList {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ObjectEntry;
    using difference_type = std::ptrdiff_t;
    using reference = ObjectEntry;
    using pointer = void;

    iterator() = default;
    ObjectEntry operator*() const { return Object::EntryAt(node_, arena_, index_); }
    iterator& operator++() { return ++index_, *this; }
    iterator operator++(int) {
      iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(iterator a, iterator b) { return a.index_ == b.index_; }

   private:
    friend class EntryList;
    iterator(const detail::NodeHeader* node, detail::Arena* arena, std::size_t index)
        : node_(node), arena_(arena), index_(index) {}
    const detail::NodeHeader* node_ = nullptr;
    detail::Arena* arena_ = nullptr;
    std::size_t index_ = 0;
  };

  explicit EntryList(Object object) noexcept : object_(std::move(object)) {}
  std::size_t size() const noexcept { return object_.size(); }
  bool empty() const noexcept { return object_.empty(); }
  ObjectEntry operator[](std::size_t index) const {
    return Object::EntryAt(object_.node_, object_.arena_, index);
  }
  ObjectEntry at(std::size_t index) const;
  iterator begin() const noexcept { return iterator(object_.node_, object_.arena_, 0); }
  iterator end() const noexcept { return iterator(object_.node_, object_.arena_, size()); }

 private:
  Object object_;
};

inline EntryList Object::Entries() const {
  return EntryList(*this);
}

static_assert(sizeof(Value) == 16 && sizeof(Array) == 16 && sizeof(Object) == 16);

bool operator==(const Object& a, const Object& b);

}  // namespace tarvaneapi
