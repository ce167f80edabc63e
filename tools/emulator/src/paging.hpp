// Paging of listings: page sizes and the opaque page tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvane::emulator {

inline constexpr std::size_t kMaxPageSize = 200;

// The page size asked for: absent gives the largest page, larger sizes are cut to it; a text
// that is not a whole number of at least 1 gives nothing.
std::optional<std::size_t> ReadPageSize(const std::optional<std::string>& text);

// A token naming where the next page of one listing starts. The listing's name is part of the
// token's check, so a token of one listing is refused by another.
std::string PageToken(std::string_view listing, std::uint64_t next);
std::optional<std::uint64_t> ReadPageToken(std::string_view listing, std::string_view token);

}  // namespace tarvane::emulator
