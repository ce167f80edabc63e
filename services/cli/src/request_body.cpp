/*
 * Takes the request body from the reader when `file` is "-", else from the named file, else from
 * `data`, and returns it unchanged once it has proved to be well-formed JSON.
 */
#include "request_body.hpp"

#include "local_input.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

std::expected<std::string, std::string> readBody(const std::string& file, const std::string& data,
                                                 const Reader& in,
                                                 const tarvaneapi::Context* context) {
  std::expected<std::string, std::string> body;
  if (file == "-") {
    body = ReadAtMost(in, kMaxBodyBytes, kBodyTooLarge);
  } else if (!file.empty()) {
    body = ReadFileAtMost(file, context, kMaxBodyBytes, kBodyTooLarge);
  } else if (data.empty()) {
    return std::unexpected("give the request body with -f <file> or -d '<json>'");
  } else {
    body = data;
  }
  // A failed read skips the check, so its own error reaches the caller.
  if (body && !tarvaneapi::IsWellFormed(*body))
    return std::unexpected("the request body is not valid JSON");
  return body;
}

}  // namespace tarvane
