// Storage of keys, values and objects, and equality of values.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <ostream>
#include <tuple>

#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

const Value& nullValue() {
  static const Value null;
  return null;
}

template <class Entries>
auto findKey(Entries& entries, std::string_view key) {
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const Object::Entry& e, std::string_view k) { return e.first < k; });
}

}  // namespace

namespace detail {

char* NewTextBlock(std::string_view text) {
  std::size_t size = text.size();
  auto* block = static_cast<char*>(std::malloc(sizeof size + size));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, text.data(), size);
  return block;
}

void FreeTextBlock(char* block) noexcept {
  std::free(block);
}

}  // namespace detail

Key::Key(std::string_view text) {
  if (text.size() <= kInPlace) {
    std::memcpy(raw_, text.data(), text.size());
    size_ = static_cast<unsigned char>(text.size());
  } else {
    char* b = detail::NewTextBlock(text);
    std::memcpy(raw_, &b, sizeof b);
    size_ = kInBlock;
  }
}

Key::Key(const Key& other) : Key(other.View()) {}

Key& Key::operator=(const Key& other) {
  if (this != &other) *this = Key(other);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const Key& key) {
  return out << key.View();
}

Object Object::Absent() {
  Object o;
  o.absent_ = true;
  return o;
}

const Value& Object::Get(std::string_view key) const {
  auto it = findKey(entries_, key);
  if (it == entries_.end() || it->first != key) return nullValue();
  return it->second;
}

void Object::Set(std::string_view key, Value value) {
  absent_ = false;
  auto it = findKey(entries_, key);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  entries_.emplace(it, Key(key), std::move(value));
}

Object Object::FromSortedEntries(std::vector<Entry> entries) {
  Object o;
  o.entries_ = std::move(entries);
  return o;
}

Value::Value(std::string_view s) : Value() {
  if (s.size() <= kInPlace) {
    tag_ = Tag::Text;
    std::memcpy(raw_, s.data(), s.size());
    size_ = static_cast<unsigned char>(s.size());
  } else {
    setPointer(Tag::LongText, detail::NewTextBlock(s));
  }
}

Value::Value(Array a) : Value() {
  tag_ = Tag::Array;
  if (!a.empty()) setPointer(Tag::Array, new Array(std::move(a)));
}

Value::Value(Object o) : Value() {
  tag_ = Tag::Object;
  if (!o.Empty() || o.IsAbsent()) setPointer(Tag::Object, new Object(std::move(o)));
}

// Copies and comparisons keep their own stack of pending containers, so that the deepest tree
// the reader accepts costs heap, not call stack.
struct Value::Pending {
  const Value* from;
  Value* to;
};

// Copies a scalar or text; gives a container its storage at its final size and leaves its
// members for later.
void Value::cloneInto(Value& to, const Value& from, std::vector<Pending>& todo) {
  switch (from.tag_) {
    case Tag::LongText:
      to.setPointer(Tag::LongText, detail::NewTextBlock(from.TextView()));
      return;
    case Tag::Array:
      to.tag_ = Tag::Array;
      if (const Array* array = from.pointer<Array>()) {
        auto* copy = new Array();
        to.setPointer(Tag::Array, copy);
        copy->reserve(array->size());
        todo.push_back({&from, &to});
      }
      return;
    case Tag::Object:
      to.tag_ = Tag::Object;
      if (const Object* object = from.pointer<Object>()) {
        auto* copy = new Object();
        to.setPointer(Tag::Object, copy);
        copy->absent_ = object->absent_;
        copy->entries_.reserve(object->entries_.size());
        todo.push_back({&from, &to});
      }
      return;
    default:
      std::memcpy(to.raw_, from.raw_, sizeof to.raw_);
      to.size_ = from.size_;
      to.tag_ = from.tag_;
  }
}

Value::Value(const Value& other) : Value() {
  std::vector<Pending> todo;
  cloneInto(*this, other, todo);
  // Members go into storage reserved at its final size, so the pending slots never move.
  while (!todo.empty()) {
    Pending next = todo.back();
    todo.pop_back();
    if (next.from->tag_ == Tag::Array) {
      Array& copy = *next.to->pointer<Array>();
      for (const Value& element : *next.from->pointer<Array>()) {
        cloneInto(copy.emplace_back(), element, todo);
      }
    } else {
      auto& copy = next.to->pointer<Object>()->entries_;
      for (const auto& [key, value] : next.from->pointer<Object>()->entries_) {
        cloneInto(copy.emplace_back(key, Value()).second, value, todo);
      }
    }
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

void Value::release() noexcept {
  switch (tag_) {
    case Tag::LongText:
      detail::FreeTextBlock(pointer<char>());
      break;
    case Tag::Array:
      delete pointer<Array>();
      break;
    case Tag::Object:
      delete pointer<Object>();
      break;
    default:
      break;
  }
  tag_ = Tag::Null;
}

const Array& Value::AsArray() const {
  expect(IsArray());
  static const Array empty;
  const Array* a = pointer<Array>();
  return a != nullptr ? *a : empty;
}

const Object& Value::AsObject() const {
  expect(IsObject());
  static const Object empty;
  const Object* o = pointer<Object>();
  return o != nullptr ? *o : empty;
}

Array Value::TakeArray() && {
  expect(IsArray());
  Array* a = pointer<Array>();
  return a != nullptr ? std::move(*a) : Array();
}

Object Value::TakeObject() && {
  expect(IsObject());
  Object* o = pointer<Object>();
  return o != nullptr ? std::move(*o) : Object();
}

bool operator==(const Object& a, const Object& b) {
  return a.IsAbsent() == b.IsAbsent() && a.Entries() == b.Entries();
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> todo;
  const Value* x = &a;
  const Value* y = &b;
  for (;;) {
    if (x->GetKind() != y->GetKind()) return false;
    switch (x->GetKind()) {
      case Value::Kind::Null:
        break;
      case Value::Kind::Bool:
        if (x->AsBool() != y->AsBool()) return false;
        break;
      case Value::Kind::Number:
        if (x->AsNumber() != y->AsNumber()) return false;
        break;
      case Value::Kind::Text:
        if (x->TextView() != y->TextView()) return false;
        break;
      case Value::Kind::Array: {
        const Array& p = x->AsArray();
        const Array& q = y->AsArray();
        if (p.size() != q.size()) return false;
        for (std::size_t i = p.size(); i-- > 0;) todo.emplace_back(&p[i], &q[i]);
        break;
      }
      case Value::Kind::Object: {
        const Object& p = x->AsObject();
        const Object& q = y->AsObject();
        if (p.IsAbsent() != q.IsAbsent() || p.Size() != q.Size()) return false;
        const auto& pe = p.Entries();
        const auto& qe = q.Entries();
        for (std::size_t i = pe.size(); i-- > 0;) {
          if (pe[i].first != qe[i].first) return false;
          todo.emplace_back(&pe[i].second, &qe[i].second);
        }
        break;
      }
    }
    if (todo.empty()) return true;
    std::tie(x, y) = todo.back();
    todo.pop_back();
  }
}

}  // namespace tarvaneapi
