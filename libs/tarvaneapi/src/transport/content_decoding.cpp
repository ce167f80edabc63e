#include "transport/content_decoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string_view>
#include <vector>

#include "tarvaneapi/text.hpp"
#include "transport/failure_text.hpp"

namespace tarvaneapi::transport {
namespace {

// How much decoded output one step of the decoder asks room for.
constexpr std::size_t kOutputStep = 256 << 10;

enum class Coding { kIdentity, kGzip, kDeflate, kUnknown };

// The answer's content codings, with "identity" left out; one compression at most is
// supported, as the transport asks for one.
Coding CodingOf(const Headers& headers, std::string& named) {
  std::vector<std::string_view> codings;
  std::vector<std::string> values = headers.Values("Content-Encoding");
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view coding = text::TrimSpace(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!coding.empty() && !text::EqualFoldASCII(coding, "identity")) codings.push_back(coding);
    }
  }
  if (codings.empty()) return Coding::kIdentity;
  named = std::string(codings.front());
  for (std::size_t i = 1; i < codings.size(); ++i) named.append(", ").append(codings[i]);
  if (codings.size() > 1) return Coding::kUnknown;
  if (text::EqualFoldASCII(named, "gzip") || text::EqualFoldASCII(named, "x-gzip")) {
    return Coding::kGzip;
  }
  if (text::EqualFoldASCII(named, "deflate")) return Coding::kDeflate;
  return Coding::kUnknown;
}

}  // namespace

struct BodyDecoder::Stream {
  z_stream z{};
  bool gzip = true;
  bool atEnd = true;      // between members (or before the first): the body may end here
  bool finished = false;  // a whole member (or zlib stream) has been decoded
  ~Stream() { inflateEnd(&z); }

  // The read failure that zlib's verdict on the stream is.
  std::string Failure(int code) const {
    if (code == Z_MEM_ERROR) throw std::bad_alloc();
    std::string_view prefix = gzip ? "gzip: " : "deflate: ";
    std::string_view message = z.msg ? z.msg : "corrupt stream";
    if (message == "incorrect data check" || message == "incorrect length check") {
      return std::string(prefix) + "invalid checksum";
    }
    if (message == "incorrect header check" || message == "unknown compression method" ||
        message == "unknown header flags set" || message == "invalid window size") {
      return std::string(prefix) + "invalid header";
    }
    return std::string(prefix) + std::string(message);
  }
};

BodyDecoder::BodyDecoder(const Headers& headers, bool decode, std::size_t maxBody,
                         std::optional<std::uint64_t> length, detail::ByteBuffer& out)
    : out_(out), maxBody_(maxBody) {
  std::string named;
  Coding coding = decode ? CodingOf(headers, named) : Coding::kIdentity;
  if (coding == Coding::kIdentity) {
    // Only a length that counts the bytes kept is worth reserving for.
    if (length && *length > 0) {
      out_.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(maxBody_, *length)));
    }
    return;
  }
  if (coding == Coding::kUnknown) {
    failure_ = "unsupported Content-Encoding " + Quote(named);
    return;
  }
  stream_ = std::make_unique<Stream>();
  stream_->gzip = coding == Coding::kGzip;
  // 16 + the largest window: a gzip member; the largest window alone: a zlib stream.
  int code = inflateInit2(&stream_->z, stream_->gzip ? 16 + MAX_WBITS : MAX_WBITS);
  if (code != Z_OK) {
    stream_.reset();
    throw std::bad_alloc();
  }
}

BodyDecoder::~BodyDecoder() = default;

std::expected<BodyDecoder::Taken, std::string> BodyDecoder::Take(const char* data,
                                                                 std::size_t size) {
  if (size == 0) return Taken::kMore;
  if (!failure_.empty()) return std::unexpected(failure_);
  if (!stream_) {
    std::size_t room = maxBody_ - out_.size();
    out_.Append(data, std::min(size, room));
    return size > room ? Taken::kFull : Taken::kMore;
  }
  Stream& s = *stream_;
  const auto* next = reinterpret_cast<const unsigned char*>(data);
  std::size_t left = size;
  bool outputFull = false;  // the last step filled all the room it had: more may be pending
  while (left > 0 || outputFull) {
    std::size_t room = std::min(kOutputStep, maxBody_ - out_.size());
    if (room == 0) return Taken::kFull;
    if (s.atEnd && left > 0 && !outputFull) {
      // Bytes after a complete member: the next member, or not gzip at all.
      if (s.finished && !s.gzip) {
        return std::unexpected(std::string("deflate: data after the end of the stream"));
      }
      if (inflateReset(&s.z) != Z_OK) return std::unexpected(s.Failure(Z_STREAM_ERROR));
    }
    s.atEnd = false;
    auto input = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
    s.z.next_in = const_cast<unsigned char*>(next);
    s.z.avail_in = input;
    s.z.next_out = reinterpret_cast<unsigned char*>(out_.Spare(room));
    s.z.avail_out = static_cast<uInt>(room);
    int code = inflate(&s.z, Z_NO_FLUSH);
    std::size_t consumed = input - s.z.avail_in;
    next += consumed;
    left -= consumed;
    out_.Grow(room - s.z.avail_out);
    outputFull = s.z.avail_out == 0;
    if (code == Z_STREAM_END) {
      s.atEnd = true;
      s.finished = true;
      outputFull = false;
    } else if (code == Z_BUF_ERROR) {
      // No progress was possible: all input is taken, and the output has room.
      if (left == 0 && !outputFull) break;
    } else if (code != Z_OK) {
      return std::unexpected(s.Failure(code));
    }
  }
  return Taken::kMore;
}

std::expected<void, std::string> BodyDecoder::Finish() {
  if (!stream_ || stream_->atEnd) return {};
  // Fewer bytes after a whole member than any gzip header has: no further member, but
  // something else that followed the stream.
  constexpr uLong kSmallestGzipHeader = 10;
  if (stream_->finished && stream_->gzip && stream_->z.total_in < kSmallestGzipHeader) {
    return std::unexpected(std::string("gzip: invalid header"));
  }
  return std::unexpected(std::string("unexpected EOF"));
}

}  // namespace tarvaneapi::transport
