// Object storage and equality of values.
#include <algorithm>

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

void Object::Set(std::string key, Value value) {
  absent_ = false;
  auto it = findKey(entries_, key);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  entries_.emplace(it, std::move(key), std::move(value));
}

Object Object::FromSortedEntries(std::vector<Entry> entries) {
  Object o;
  o.entries_ = std::move(entries);
  return o;
}

bool operator==(const Object& a, const Object& b) {
  return a.IsAbsent() == b.IsAbsent() && a.Entries() == b.Entries();
}

bool operator==(const Value& a, const Value& b) {
  return a.v_ == b.v_;
}

}  // namespace tarvaneapi
