/*
 * Makes a random UUID: NewUUID fills 16 bytes or passes on the error, and FormatUUID fixes the
 * version and variant bits and prints lowercase hex.
 */
#include "platform/platform.hpp"

namespace tarvane::platform {

std::string FormatUUID(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

std::expected<std::string, std::string> NewUUID() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto ok = FillRandom(bytes.data(), bytes.size()); !ok)
    return std::unexpected(std::move(ok.error()));
  return FormatUUID(bytes);
}

}  // namespace tarvane::platform
