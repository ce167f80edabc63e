// Byte sources and sinks of the tool: standard streams, files, and the platform's error texts.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// A source of bytes: fills up to `size` bytes and returns how many; 0 at the end of input.
using Reader = std::function<std::expected<std::size_t, std::string>(char* data, std::size_t size)>;

Reader StandardInput();
// Standard output and standard error. Each is asked once whether it is a terminal; on a
// terminal its text is written with control characters made visible (terminal_text.hpp),
// elsewhere byte for byte. A write to standard output that waits for a reader ends when
// `context` (when given) ends, with its cause.
tarvaneapi::Writer StandardOutput(const tarvaneapi::Context* context = nullptr);
tarvaneapi::Writer StandardError();
// The one error report on standard error: "Error: ", the text and a line feed, cut on a
// terminal when it is very long.
void ReportError(std::string_view text);
// Writes what the terminal filters still hold back: the start of a UTF-8 sequence that the
// output never completed.
void FinishStandardStreams();

// The platform's report of a failed operation on a path: "open a.json: no such file or
// directory".
std::string SystemError(std::string_view operation, std::string_view path, int err);

}  // namespace tarvane
