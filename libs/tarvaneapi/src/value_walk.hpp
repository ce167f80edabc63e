// Visits a value arena in text order with an explicit stack, so that the deepest arena the reader
// accepts costs heap, not call stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "arena.hpp"

namespace tarvaneapi {

// The visitor receives, with the nesting depth of the value concerned:
//   Scalar(word, depth)                        null, boolean, number or text
//   BeginArray(size, depth) / EndArray(size, depth)
//   BeginObject(size, absent, depth) / EndObject(size, depth)
//   Element(index, depth)                      before each array element
//   Key(key, index, depth)                     before each entry's value
// Containers are announced even when they are empty (an absent Object is one of them).
template <class Visitor>
class Walker {
 public:
  explicit Walker(Visitor& visitor) : visitor_(visitor) {}

  void Walk(const Value& value, int depth) {
    Walk(detail::Access::Word(value), detail::Access::ArenaOf(value), depth);
  }
  void Walk(const Object& object, int depth) {
    Walk(detail::ObjectWord(detail::Access::Node(object)), detail::Access::ArenaOf(object), depth);
  }

  void Walk(std::uint64_t word, const detail::Arena* arena, int depth) {
    arena_ = arena;
    std::size_t base = stack_.size();
    Visit(word, depth);
    Drain(base);
  }

 private:
  struct Frame {
    const detail::NodeHeader* node;
    std::uint32_t next;
    bool object;
    int depth;
  };

  void Visit(std::uint64_t word, int depth) {
    switch (detail::word::KindOf(word)) {
      case Value::Kind::kArray: {
        const detail::NodeHeader* node = detail::ArrayNode(word);
        visitor_.BeginArray(node->size, depth);
        if (node->size == 0) {
          visitor_.EndArray(0, depth);
        } else {
          stack_.push_back({node, 0, false, depth});
        }
        return;
      }
      case Value::Kind::kObject: {
        const detail::NodeHeader* node = detail::ObjectNode(word);
        visitor_.BeginObject(node->size, node->absent != 0, depth);
        if (node->size == 0) {
          visitor_.EndObject(0, depth);
        } else {
          stack_.push_back({node, 0, true, depth});
        }
        return;
      }
      default:
        visitor_.Scalar(word, depth);
    }
  }

  void Drain(std::size_t base) {
    while (stack_.size() > base) {
      Frame& frame = stack_.back();
      std::uint32_t index = frame.next++;
      const detail::NodeHeader* node = frame.node;
      int depth = frame.depth;
      if (index == node->size) {
        bool object = frame.object;
        stack_.pop_back();
        if (object) {
          visitor_.EndObject(node->size, depth);
        } else {
          visitor_.EndArray(node->size, depth);
        }
        continue;
      }
      if (frame.object) {
        visitor_.Key(arena_->Key(detail::Keys(node)[index]), index, depth + 1);
      } else {
        visitor_.Element(index, depth + 1);
      }
      Visit(detail::Items(node)[index], depth + 1);  // may grow the stack: frame is not used after
    }
  }

  Visitor& visitor_;
  const detail::Arena* arena_ = nullptr;
  std::vector<Frame> stack_;
};

}  // namespace tarvaneapi
