/*
 * Forwards its arguments unchanged to the library's document writer and returns that call's result
 * as it is.
 */
#include "json_output.hpp"

namespace tarvane {

std::expected<void, std::string> printJSON(const tarvaneapi::Writer& out,
                                           const tarvaneapi::Value& value,
                                           const tarvaneapi::Context* context) {
  return tarvaneapi::WriteDocument(out, value, context);
}

}  // namespace tarvane
