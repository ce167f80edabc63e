#include "json_output.hpp"
#include "tarvaneapi/json.hpp"

namespace tarvane {

std::expected<void, std::string> printJSON(const tarvaneapi::Writer& out,
                                           const tarvaneapi::Value& value,
                                           const tarvaneapi::Context* context) {
  return tarvaneapi::WriteDocument(out, value, context);
}

std::expected<void, std::string> printAnswer(const tarvaneapi::Writer& out,
                                             tarvaneapi::RawResponse answer,
                                             const tarvaneapi::Context* context) {
  return tarvaneapi::WriteAnswerDocument(out, std::move(answer), context);
}

}  // namespace tarvane
