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
                                             const tarvaneapi::Context* context,
                                             tarvaneapi::TextCheck* check) {
  auto written = tarvaneapi::WriteDocumentOfText(out, answer.Body(), context, check);
  if (!written) return std::unexpected(std::move(written.error()));
  if (*written) return {};
  return printJSON(out, tarvaneapi::Value(tarvaneapi::ReadResponse(std::move(answer)).body),
                   context);
}

}  // namespace tarvane
