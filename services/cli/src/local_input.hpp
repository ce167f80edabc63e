// The tool's local input (request bodies and the answers to prompts): read with a size limit,
// and so that a wait for it (a terminal, a pipe, a FIFO that no writer has opened yet) ends at
// once when the command context ends.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "streams.hpp"
#include "tarvaneapi/client.hpp"
#include "tarvaneapi/context.hpp"

namespace tarvane {

// A request body is limited like an answer.
inline constexpr std::size_t kMaxBodyBytes = tarvaneapi::kMaxAnswerBytes;
inline constexpr std::string_view kBodyTooLarge = "the request body is larger than 64 MiB";

// The bytes of an open descriptor, each read waiting together with the context: once the
// context has ended, a read fails with the context's cause.
Reader CancellableReader(int fd, const tarvaneapi::Context& context, std::string name);
// Standard input, read that way.
Reader CancellableInput(const tarvaneapi::Context& context);

// The source to its end; more than `limit` bytes fail with `tooLarge` as soon as they are seen.
std::expected<std::string, std::string> ReadAtMost(const Reader& in, std::size_t limit,
                                                   std::string_view tooLarge);

// A whole file, at most `limit` bytes of it. The open does not wait for the writer of a FIFO,
// and the reads wait together with the context (when given).
std::expected<std::string, std::string> ReadFileAtMost(const std::string& path,
                                                       const tarvaneapi::Context* context,
                                                       std::size_t limit,
                                                       std::string_view tooLarge);

}  // namespace tarvane
