// The default text rendering of values and the field lookup Str.
#include "tarvaneapi/render.hpp"
#include "arena.hpp"
#include "number_format.hpp"
#include "tarvaneapi/value.hpp"
#include "value_walk.hpp"

namespace tarvaneapi {
namespace {

// Receives the Walker's calls and appends to out, so nesting needs no state here: {"a":["x",null]}
// becomes map[a:[x <nil>]]. Texts are neither quoted nor escaped, so ["a b"] and ["a","b"] both
// give [a b], and the result can't be parsed back.
struct Renderer {
  std::string& out;

  void Scalar(std::uint64_t word, int) {
    namespace w = detail::word;
    switch (w::KindOf(word)) {
      case Value::Kind::kBool:
        out += word == w::kTrue ? "true" : "false";
        return;
      case Value::Kind::kNumber: {
        char buf[kNumberBufferSize];
        // WriteShortNumber returns the end of what it wrote, so the pair bounds the text and no
        // terminator is needed.
        out.append(buf, WriteShortNumber(buf, w::ToDouble(word)));
        return;
      }
      case Value::Kind::kText:
        out += w::Text(word);
        return;
      default:
        out += "<nil>";
    }
  }
  void BeginArray(std::uint32_t, int) { out += '['; }
  void EndArray(std::uint32_t, int) { out += ']'; }
  void BeginObject(std::uint32_t, bool, int) { out += "map["; }
  void EndObject(std::uint32_t, int) { out += ']'; }
  void Element(std::size_t index, int) {
    if (index > 0) out += ' ';
  }
  void Key(std::string_view key, std::size_t index, int) {
    // Borrows the array separator: a space before every member but the first.
    Element(index, 0);
    out += key;
    out += ':';
  }
};

template <class Handle>
std::string RenderHandle(const Handle& handle) {
  std::string out;
  Renderer renderer{out};
  Walker(renderer).Walk(handle, 0);
  return out;
}

}  // namespace

std::string Render(const Value& value) {
  return RenderHandle(value);
}

std::string Str(const Object& object, std::initializer_list<std::string_view> keys) {
  namespace w = detail::word;
  if (keys.size() == 0) return RenderHandle(object);
  // Walks the words in place: every node is in the object's arena, which the object holds.
  detail::Arena* arena = detail::Access::ArenaOf(object);
  const detail::NodeHeader* node = detail::Access::Node(object);
  std::uint64_t word = w::kNull;
  for (std::string_view key : keys) {
    // A key is still left but the previous step did not end at an object. With {"a":"x"}, the keys
    // a, b stop here at b, while a alone leaves the loop with the word for "x".
    if (node == nullptr) return "";
    word = detail::Member(node, arena, key);
    node = w::KindOf(word) == Value::Kind::kObject ? detail::ObjectNode(word) : nullptr;
  }
  // A null result gives "", unlike Render, which writes "<nil>"; nulls nested inside an array or
  // object still come out as "<nil>". A text is copied directly, and the rest is rendered, so
  // 1000000 gives "1e+06".
  switch (w::KindOf(word)) {
    case Value::Kind::kNull:
      return "";
    case Value::Kind::kText:
      return std::string(w::Text(word));
    default:
      return Render(detail::Access::ShareValue(word, arena));
  }
}

std::string ShortNumber(double number) {
  char buf[kNumberBufferSize];
  return std::string(buf, WriteShortNumber(buf, number));
}

}  // namespace tarvaneapi
