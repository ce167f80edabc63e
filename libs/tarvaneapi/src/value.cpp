// Storage of keys, values and objects, and equality of values.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <ostream>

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

Value::Value(const Value& other) : Value() {
  switch (other.tag_) {
    case Tag::LongText:
      setPointer(Tag::LongText, detail::NewTextBlock(other.TextView()));
      return;
    case Tag::Array:
      if (auto* a = other.pointer<Array>()) setPointer(Tag::Array, new Array(*a));
      tag_ = Tag::Array;
      return;
    case Tag::Object:
      if (auto* o = other.pointer<Object>()) setPointer(Tag::Object, new Object(*o));
      tag_ = Tag::Object;
      return;
    default:
      std::memcpy(raw_, other.raw_, sizeof raw_);
      size_ = other.size_;
      tag_ = other.tag_;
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
  if (a.GetKind() != b.GetKind()) return false;
  switch (a.GetKind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.AsBool() == b.AsBool();
    case Value::Kind::Number:
      return a.AsNumber() == b.AsNumber();
    case Value::Kind::Text:
      return a.TextView() == b.TextView();
    case Value::Kind::Array:
      return a.AsArray() == b.AsArray();
    case Value::Kind::Object:
      return a.AsObject() == b.AsObject();
  }
  return false;
}

}  // namespace tarvaneapi
