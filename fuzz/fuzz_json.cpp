// The JSON reader on arbitrary bytes: it must never crash, whatever it accepts must survive a
// round trip through the compact form, and an object's document written straight from the text
// must be that of its value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tarvaneapi::ReadValue(text);
  bool wellFormed = tarvaneapi::IsWellFormed(text);
  if (!value) {
    // Only a number beyond the double range fails in a well-formed text.
    if (wellFormed) Check(value.error() == "number out of range");
    auto written = tarvaneapi::WriteDocumentOfText([](std::string_view) {
      return std::expected<void, std::string>();
    }, text);
    Check(written.has_value() && !*written);
    return 0;
  }
  Check(wellFormed);
  std::string compact = tarvaneapi::CompactJSON(*value);
  auto again = tarvaneapi::ReadValue(compact);
  Check(again.has_value());
  Check(*again == *value);
  Check(tarvaneapi::CompactJSON(*again) == compact);
  auto document = tarvaneapi::ReadValue(tarvaneapi::DocumentJSON(*value));
  Check(document.has_value() && *document == *value);
  (void)tarvaneapi::Render(*value);
  auto object = tarvaneapi::ReadObject(text);
  Check(object.has_value() == (value->IsObject() || value->IsNull()));
  // Straight from the text, an object prints as its value does; nothing else is written.
  std::string straight;
  tarvaneapi::Writer keep = [&](std::string_view piece) -> std::expected<void, std::string> {
    straight += piece;
    return {};
  };
  auto written = tarvaneapi::WriteDocumentOfText(keep, text);
  Check(written.has_value() && *written == value->IsObject());
  Check(straight == (value->IsObject() ? tarvaneapi::DocumentJSON(*value) : ""));
  return 0;
}
