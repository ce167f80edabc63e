// The output of listings: an aligned table of four columns, or one JSON document.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// A listing collected item by item. Print writes the items as one JSON array document when
// output is exactly "json" ("null" for no items), and otherwise as the table with the columns
// ID, NAME, STATUS and CREATED; it returns the first error of the stream. A JSON document
// larger than 1 MiB is written in pieces; an ended context stops it with the context's cause.
// For the table the buffer keeps only the text of each item's row, not the item.
class ListingBuffer {
 public:
  explicit ListingBuffer(std::string_view output);
  void Add(const tarvaneapi::Object& item);
  std::expected<void, std::string> Print(const tarvaneapi::Writer& out,
                                         const tarvaneapi::Context* context = nullptr) const;

 private:
  bool json_;
  std::vector<tarvaneapi::Object> items_;  // JSON form
  std::string table_;                      // table form: the header and one line per item
};

// The table's four cell texts for one item: id; name, else type; the status's phase, else the
// status; createdAt.
std::array<std::string, 4> ListingCells(const tarvaneapi::Object& item);

}  // namespace tarvane
