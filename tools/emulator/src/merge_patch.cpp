/*
 * Applies one JSON document to another by recursion, building a new result and leaving both inputs
 * as they were.
 */
#include "merge_patch.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tarvane::emulator {

using tarvaneapi::Object;
using tarvaneapi::Value;

namespace {

Object Without(const Object& object, std::string_view key) {
  std::vector<Object::Entry> kept;
  kept.reserve(object.size());
  for (const auto& entry : object.Entries())
    if (entry.first != key) kept.push_back(entry);
  return Object::FromEntries(kept);
}

}  // namespace

Value MergePatch(const Value& target, const Value& patch) {
  if (!patch.IsObject()) return patch;
  Object result;
  // A target that is not an object counts as an empty one, so merging {"a":{"b":null,"c":1}} into
  // 5 gives {"a":{"c":1}}.
  if (target.IsObject() && !target.AsObject().IsAbsent()) result = target.AsObject();
  for (const auto& [key, value] : patch.AsObject().Entries()) {
    if (value.IsNull())
      result = Without(result, key);
    else
      result.Set(key, MergePatch(result.Get(key), value));
  }
  return result;
}

}  // namespace tarvane::emulator
