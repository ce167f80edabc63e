// The body of a request: from standard input, a file or the command line, checked to be JSON.
#pragma once

#include <expected>
#include <string>

#include "streams.hpp"
#include "tarvaneapi/context.hpp"

namespace tarvane {

// The request body: `in` (standard input) for the file "-", else the file, else `data`; it
// must be well-formed JSON and is returned byte for byte. At most 64 MiB are read; a file is
// opened and read so that an ended context (when given) stops the wait for it at once.
std::expected<std::string, std::string> readBody(const std::string& file, const std::string& data,
                                                 const Reader& in = StandardInput(),
                                                 const tarvaneapi::Context* context = nullptr);

}  // namespace tarvane
