// The body of an answer as the caller gets it: decoded from gzip (or deflate) when the answer
// is compressed and the transport asked for it, capped at the caller's size. Both backends
// hand their raw body bytes here, so a compressed answer is held to the same rules on every
// system: a stream that ends before its end, fails its check or is followed by bytes that are
// no further gzip member is a read failure, never an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "byte_buffer.hpp"
#include "tarvaneapi/headers.hpp"

namespace tarvaneapi::transport {

class BodyDecoder {
 public:
  // `headers` are the answer's; `decode` is whether the transport asked for a compressed
  // answer (a caller that named an Accept-Encoding of its own gets the bytes as they came).
  // `length` is the announced Content-Length, worth reserving for when nothing is decoded.
  BodyDecoder(const Headers& headers, bool decode, std::size_t maxBody,
              std::optional<std::uint64_t> length, detail::ByteBuffer& out);
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;
  ~BodyDecoder();

  enum class Taken { kMore, kFull };
  // Takes the next bytes of the body. kFull: the body reached its cap, and nothing more is
  // wanted (the rest is not read, and not checked). A failure is the read failure's text.
  std::expected<Taken, std::string> Take(const char* data, std::size_t size);
  // At the end of the body: a compressed stream must have come to its end.
  std::expected<void, std::string> Finish();

 private:
  struct Stream;

  detail::ByteBuffer& out_;
  std::size_t maxBody_;
  std::string failure_;             // an answer whose coding cannot be decoded
  std::unique_ptr<Stream> stream_;  // set while decoding
};

}  // namespace tarvaneapi::transport
