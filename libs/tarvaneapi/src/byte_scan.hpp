// Skipping runs of ordinary bytes eight at a time (the bytes of a word in little-endian order).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarvaneapi::scan {

static_assert(std::endian::native == std::endian::little);

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Each test sets the high bit of at least every byte that matches. A match may also mark bytes
// above it, which only makes the caller fall back to looking at single bytes earlier.
inline std::uint64_t Zero(std::uint64_t x) {
  return (x - kOnes) & ~x & kHigh;
}
inline std::uint64_t Equal(std::uint64_t x, unsigned char c) {
  return Zero(x ^ (kOnes * c));
}
inline std::uint64_t Below(std::uint64_t x, unsigned char n) {
  return (x - kOnes * n) & ~x & kHigh;
}
inline std::uint64_t NonASCII(std::uint64_t x) {
  return x & kHigh;
}

// Advances p over whole words in which `stops` finds nothing, and in the first word where it
// finds something, to the first flagged byte: the lowest flagged byte of a word is always a
// true match (a false mark needs a true one below it). Otherwise stops before end - 7.
template <class Stops>
const unsigned char* SkipWords(const unsigned char* p, const unsigned char* end, Stops stops) {
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if (std::uint64_t marks = stops(x)) return p + (std::countr_zero(marks) >> 3);
    p += 8;
  }
  return p;
}

}  // namespace tarvaneapi::scan
