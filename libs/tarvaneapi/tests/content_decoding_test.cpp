// Decoding an answer's body: every way a compressed stream can be cut, broken or followed by
// other bytes is a read failure, whatever pieces the bytes arrive in; the cap counts decoded
// bytes.
#include "transport/content_decoding.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace tarvaneapi::transport {
namespace {

// `text` compressed: a gzip member (windowBits 16 + 15) or a zlib stream (15).
std::string Compress(const std::string& text, int windowBits = 16 + MAX_WBITS) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Headers Encoded(const std::string& coding) {
  Headers headers;
  if (!coding.empty()) headers.Add("Content-Encoding", coding);
  return headers;
}

struct Decoded {
  std::string body;
  std::string failure;  // "" when the body was taken whole
  bool full = false;
};

// Feeds `bytes` in pieces of `piece` bytes, then ends the body.
Decoded Decode(const Headers& headers, const std::string& bytes, std::size_t piece,
               std::size_t maxBody = 1 << 20, bool decode = true) {
  detail::ByteBuffer out;
  Decoded result;
  {
    BodyDecoder decoder(headers, decode, maxBody, std::nullopt, out);
    for (std::size_t at = 0; at < bytes.size() && !result.full; at += piece) {
      auto taken = decoder.Take(bytes.data() + at, std::min(piece, bytes.size() - at));
      if (!taken) {
        result.failure = taken.error();
        break;
      }
      result.full = *taken == BodyDecoder::Taken::kFull;
    }
    if (result.failure.empty() && !result.full) {
      if (auto end = decoder.Finish(); !end) result.failure = end.error();
    }
  }
  result.body = std::string(out.View());
  return result;
}

std::string Listing() {
  std::string text = R"({"items":[)";
  for (int i = 0; i < 2000; ++i) {
    if (i > 0) text.append(",");
    text.append(R"({"id":"i-)").append(std::to_string(i)).append(R"(","name":"web"})");
  }
  return text.append("]}");
}

TEST(BodyDecoderTest, BrokenStreamsFailInEveryPieceSize) {
  const std::string text = Listing();
  const std::string gzip = Compress(text);
  std::string badCheck = gzip;
  badCheck[badCheck.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
  struct Case {
    const char* name;
    std::string coding;
    std::string bytes;
    std::string failure;
  };
  const Case cases[] = {
      {"whole", "gzip", gzip, ""},
      {"x-gzip, any case", "X-GZip", gzip, ""},
      {"two members", "gzip", Compress("{\"a\":") + Compress("1}"), ""},
      {"zlib deflate", "deflate", Compress(text, MAX_WBITS), ""},
      {"identity is no coding", "identity", text, ""},
      {"cut at two thirds", "gzip", gzip.substr(0, gzip.size() * 2 / 3), "unexpected EOF"},
      {"without its trailer", "gzip", gzip.substr(0, gzip.size() - 8), "unexpected EOF"},
      {"one trailer byte short", "gzip", gzip.substr(0, gzip.size() - 1), "unexpected EOF"},
      {"header only", "gzip", gzip.substr(0, 10), "unexpected EOF"},
      {"check value wrong", "gzip", badCheck, "gzip: invalid checksum"},
      {"other bytes after the stream", "gzip", gzip + "trailing bytes", "gzip: invalid header"},
      {"one stray byte after the stream", "gzip", gzip + "\x1f", "gzip: invalid header"},
      {"a second member cut short", "gzip", gzip + Compress("{}").substr(0, 12), "unexpected EOF"},
      {"not gzip at all", "gzip", text, "gzip: invalid header"},
      {"zlib stream followed by bytes", "deflate", Compress("{}", MAX_WBITS) + "x",
       "deflate: data after the end of the stream"},
      {"unknown coding", "br", "\x0b\x02\x80", "unsupported Content-Encoding \"br\""},
      {"two codings", "gzip, gzip", gzip, "unsupported Content-Encoding \"gzip, gzip\""},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.bytes.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Decoded decoded = Decode(Encoded(c.coding), c.bytes, piece);
      EXPECT_EQ(decoded.failure, c.failure);
      if (c.failure.empty()) {
        // Compared as a flag: a mismatch of the long listing would fill the screen.
        EXPECT_TRUE(decoded.body == (c.name == std::string("two members") ? "{\"a\":1}" : text))
            << decoded.body.size() << " bytes decoded";
      }
    }
  }
}

TEST(BodyDecoderTest, AnEmptyBodyIsWholeWhateverItsCoding) {
  for (const char* coding : {"gzip", "deflate", "br", ""}) {
    Decoded decoded = Decode(Encoded(coding), "", 1);
    EXPECT_EQ(decoded.failure, "") << coding;
    EXPECT_EQ(decoded.body, "") << coding;
  }
}

TEST(BodyDecoderTest, CallersOwnEncodingGetsTheBytesAsTheyCame) {
  const std::string gzip = Compress("{}").substr(0, 12);  // cut short, and not decoded
  Decoded decoded = Decode(Encoded("gzip"), gzip, 5, 1 << 20, /*decode=*/false);
  EXPECT_EQ(decoded.failure, "");
  EXPECT_EQ(decoded.body, gzip);
}

TEST(BodyDecoderTest, TheCapCountsDecodedBytesAndLooksNoFurther) {
  const std::string text(300000, 'x');
  const std::string gzip = Compress(text);
  // Cut short after the cap: the rest is never read, so it is no failure.
  const std::string cut = gzip.substr(0, gzip.size() - 4);
  for (std::size_t piece : {std::size_t{1}, std::size_t{100}, gzip.size()}) {
    SCOPED_TRACE(piece);
    Decoded decoded = Decode(Encoded("gzip"), cut, piece, 1000);
    EXPECT_EQ(decoded.failure, "");
    EXPECT_TRUE(decoded.full);
    EXPECT_EQ(decoded.body, std::string(1000, 'x'));
  }
  Decoded exact = Decode(Encoded(""), "abc", 3, 3);
  EXPECT_FALSE(exact.full);  // exactly the cap: the body may end there
  EXPECT_EQ(exact.body, "abc");
  Decoded over = Decode(Encoded(""), "abcd", 4, 3);
  EXPECT_TRUE(over.full);
  EXPECT_EQ(over.body, "abc");
}

}  // namespace
}  // namespace tarvaneapi::transport
