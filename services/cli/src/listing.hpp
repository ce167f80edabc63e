// The output of listings: an aligned table of four columns, or one JSON document.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarvaneapi/value.hpp"

namespace tarvane {

// Writes the items as one JSON array document when output is exactly "json" ("null" for no
// items), and otherwise as the table with the columns ID, NAME, STATUS and CREATED. Returns
// the first error of the stream.
std::expected<void, std::string> printItems(const tarvaneapi::Writer& out, std::string_view output,
                                            const std::vector<tarvaneapi::Object>& items);

// The table's four cell texts for one item: id; name, else type; the status's phase, else the
// status; createdAt.
std::array<std::string, 4> listingCells(const tarvaneapi::Object& item);

}  // namespace tarvane
