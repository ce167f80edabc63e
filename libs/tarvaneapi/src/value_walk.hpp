// Visits a value tree in text order with an explicit stack, so that the deepest tree the reader
// accepts costs heap, not call stack.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

// The visitor receives, with the nesting depth of the value concerned:
//   Scalar(value, depth)                      null, boolean, number or text
//   BeginArray(array, depth) / EndArray(array, depth)
//   BeginObject(object, depth) / EndObject(object, depth)
//   Element(index, depth)                     before each array element
//   Key(key, index, depth)                    before each entry's value
// Containers are announced even when they are empty (an absent Object is one of them).
template <class Visitor>
class Walker {
 public:
  explicit Walker(Visitor& visitor) : visitor_(visitor) {}

  void Walk(const Value& value, int depth) {
    int base = static_cast<int>(stack_.size());
    visit(value, depth);
    drain(base);
  }

  void Walk(const Object& object, int depth) {
    int base = static_cast<int>(stack_.size());
    openObject(object, depth);
    drain(base);
  }

 private:
  struct Frame {
    const Array* array;
    const Object* object;
    std::size_t next;
    int depth;
  };

  void visit(const Value& value, int depth) {
    switch (value.GetKind()) {
      case Value::Kind::Array: {
        const Array& array = value.AsArray();
        visitor_.BeginArray(array, depth);
        if (array.empty()) {
          visitor_.EndArray(array, depth);
        } else {
          stack_.push_back({&array, nullptr, 0, depth});
        }
        return;
      }
      case Value::Kind::Object:
        openObject(value.AsObject(), depth);
        return;
      default:
        visitor_.Scalar(value, depth);
    }
  }

  void openObject(const Object& object, int depth) {
    visitor_.BeginObject(object, depth);
    if (object.Empty()) {
      visitor_.EndObject(object, depth);
    } else {
      stack_.push_back({nullptr, &object, 0, depth});
    }
  }

  void drain(int base) {
    while (static_cast<int>(stack_.size()) > base) {
      Frame& frame = stack_.back();
      std::size_t index = frame.next++;
      int depth = frame.depth;
      if (frame.array != nullptr) {
        const Array& array = *frame.array;
        if (index == array.size()) {
          stack_.pop_back();
          visitor_.EndArray(array, depth);
          continue;
        }
        visitor_.Element(index, depth + 1);
        visit(array[index], depth + 1);  // may grow the stack: frame is not used after this
      } else {
        const Object& object = *frame.object;
        if (index == object.Size()) {
          stack_.pop_back();
          visitor_.EndObject(object, depth);
          continue;
        }
        const auto& [key, value] = object.Entries()[index];
        visitor_.Key(std::string_view(key), index, depth + 1);
        visit(value, depth + 1);
      }
    }
  }

  Visitor& visitor_;
  std::vector<Frame> stack_;
};

}  // namespace tarvaneapi
