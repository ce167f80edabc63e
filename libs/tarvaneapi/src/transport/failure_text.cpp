/*
 * Builds the method label and the quoted, escaped text that failure messages are put together
 * from.
 */
#include "transport/failure_text.hpp"

#include <cstdio>

#include "tarvaneapi/text.hpp"

namespace tarvaneapi::transport {
namespace {

// Byte 0x1b becomes the four characters \x1b; with the terminator that fits the buffer.
void AppendByteEscape(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

}  // namespace

std::string MethodLabel(std::string_view method) {
  if (method.empty()) return "Get";
  std::string out = text::LowerASCII(method);
  // The early return for an empty method is what makes out[0] valid here; "DELETE" ends as
  // "Delete".
  out[0] = text::UpperASCII(out[0]);
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      AppendByteEscape(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Keep a well-formed UTF-8 sequence; escape any stray byte.
      std::size_t length = text::DecodeUTF8(text, i).length;
      // A valid sequence is copied whole and skipped by its length. Length 0 escapes just this
      // byte, and decoding resumes at the next one.
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
      AppendByteEscape(out, c);
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace tarvaneapi::transport
