// The default text rendering of values and the field lookup Str.
#include "number_format.hpp"
#include "tarvaneapi/value.hpp"
#include "value_walk.hpp"

namespace tarvaneapi {
namespace {

// Output sink for the Walker: arrays become [x y] and objects map[k:x], with separators written
// before an item rather than after it, so no trailing space has to be removed.
struct Renderer {
  std::string& out;

  void Scalar(const Value& value, int) {
    switch (value.GetKind()) {
      case Value::Kind::Bool:
        out += value.AsBool() ? "true" : "false";
        return;
      case Value::Kind::Number: {
        char buf[kNumberBufferSize];
        out.append(buf, WriteShortNumber(buf, value.AsNumber()));
        return;
      }
      case Value::Kind::Text:
        out += value.TextView();
        return;
      // Null ends up here; arrays and objects have their own Begin and End calls.
      default:
        out += "<nil>";
    }
  }
  void BeginArray(const Array&, int) { out += '['; }
  void EndArray(const Array&, int) { out += ']'; }
  void BeginObject(const Object&, int) { out += "map["; }
  void EndObject(const Object&, int) { out += ']'; }
  void Element(std::size_t index, int) {
    if (index > 0) out += ' ';
  }
  void Key(std::string_view key, std::size_t index, int) {
    Element(index, 0);
    out += key;
    out += ':';
  }
};

template <class Tree>
std::string render(const Tree& tree) {
  std::string out;
  Renderer renderer{out};
  Walker(renderer).Walk(tree, 0);
  return out;
}

}  // namespace

std::string Render(const Value& value) {
  return render(value);
}

std::string Str(const Object& object, std::initializer_list<std::string_view> keys) {
  if (keys.size() == 0) return render(object);
  const Object* current = &object;
  const Value* value = nullptr;
  for (std::string_view key : keys) {
    // The descent lags one key behind: the value found last is checked for being an object only
    // when another key follows. The last key may therefore lead to any kind, while a text or null
    // midway gives "".
    if (value != nullptr) {
      if (!value->IsObject()) return "";
      current = &value->AsObject();
    }
    value = &current->Get(key);
  }
  // value is set by now, since an empty key list has already returned. Null gives "" here rather
  // than the "<nil>" of Render.
  if (value->IsNull()) return "";
  if (value->IsText()) return value->AsText();
  return Render(*value);
}

}  // namespace tarvaneapi
