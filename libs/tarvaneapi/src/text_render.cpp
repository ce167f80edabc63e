// The default text rendering of values and the field lookup Str.
#include "number_format.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {
namespace {

void render(std::string& out, const Value& value);

void renderObject(std::string& out, const Object& object) {
  out += "map[";
  bool first = true;
  for (const auto& [key, item] : object.Entries()) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    render(out, item);
  }
  out += ']';
}

void render(std::string& out, const Value& value) {
  switch (value.GetKind()) {
    case Value::Kind::Null:
      out += "<nil>";
      return;
    case Value::Kind::Bool:
      out += value.AsBool() ? "true" : "false";
      return;
    case Value::Kind::Number: {
      char buf[kNumberBufferSize];
      out.append(buf, WriteShortNumber(buf, value.AsNumber()));
      return;
    }
    case Value::Kind::Text:
      out += value.AsText();
      return;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.AsArray()) {
        if (!first) out += ' ';
        first = false;
        render(out, item);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object:
      renderObject(out, value.AsObject());
      return;
  }
}

}  // namespace

std::string Render(const Value& value) {
  std::string out;
  render(out, value);
  return out;
}

std::string Str(const Object& object, std::initializer_list<std::string_view> keys) {
  if (keys.size() == 0) {
    std::string out;
    renderObject(out, object);
    return out;
  }
  const Object* current = &object;
  const Value* value = nullptr;
  for (std::string_view key : keys) {
    if (value != nullptr) {
      if (!value->IsObject()) return "";
      current = &value->AsObject();
    }
    value = &current->Get(key);
  }
  if (value->IsNull()) return "";
  if (value->IsText()) return value->AsText();
  return Render(*value);
}

}  // namespace tarvaneapi
