// Byte sources and sinks of the tool: standard streams, files, and the platform's error texts.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tarvaneapi/value.hpp"

namespace tarvane {

// A source of bytes: fills up to `size` bytes and returns how many; 0 at the end of input.
using Reader = std::function<std::expected<std::size_t, std::string>(char* data, std::size_t size)>;

Reader standardInput();
tarvaneapi::Writer standardOutput();
tarvaneapi::Writer standardError();

// Reads the source to its end.
std::expected<std::string, std::string> readAll(const Reader& in);
// Reads a whole file.
std::expected<std::string, std::string> readFile(const std::string& path);

// The platform's report of a failed operation on a path: "open a.json: no such file or
// directory".
std::string systemError(std::string_view operation, std::string_view path, int err);

}  // namespace tarvane
