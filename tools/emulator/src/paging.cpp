/*
 * Reads page sizes and makes the tokens that carry a position in a listing from one request to the
 * next. PageToken writes the position as 16 hex digits and adds 8 digits of a hash; ReadPageToken
 * computes the hash again and compares.
 */
#include "paging.hpp"

#include <charconv>

namespace tarvane::emulator {

namespace {

std::uint32_t Fnv1a(std::string_view a, std::string_view b) {
  std::uint32_t hash = 2166136261u;
  for (std::string_view part : {a, std::string_view(":"), b})
    for (unsigned char c : part) hash = (hash ^ c) * 16777619u;
  return hash;
}

std::string Hex(std::uint64_t value, int digits) {
  static constexpr char kSymbols[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = kSymbols[value & 15];
  return out;
}

}  // namespace

std::optional<std::size_t> ReadPageSize(const std::optional<std::string>& text) {
  if (!text) return kMaxPageSize;
  const char* end = text->data() + text->size();
  std::uint64_t size = 0;
  auto [at, error] = std::from_chars(text->data(), end, size);
  if (text->empty() || at != end) return std::nullopt;
  // Too many digits for 64 bits still make a whole number, so they give the largest page; trailing
  // text was refused just above.
  if (error == std::errc::result_out_of_range) return kMaxPageSize;
  if (error != std::errc() || size < 1) return std::nullopt;
  return size > kMaxPageSize ? kMaxPageSize : static_cast<std::size_t>(size);
}

// Position 41 gives a token starting with 0000000000000029; the fixed width lets ReadPageToken cut
// it at 16.
std::string PageToken(std::string_view listing, std::uint64_t next) {
  std::string position = Hex(next, 16);
  return position + Hex(Fnv1a(listing, position), 8);
}

std::optional<std::uint64_t> ReadPageToken(std::string_view listing, std::string_view token) {
  if (token.size() != 24) return std::nullopt;
  std::string_view position = token.substr(0, 16);
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  if (token.substr(16) != Hex(Fnv1a(listing, position), 8)) return std::nullopt;
  std::uint64_t next = 0;
  std::from_chars(position.data(), position.data() + position.size(), next, 16);
  return next;
}

}  // namespace tarvane::emulator
