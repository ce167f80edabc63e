#include "listing.hpp"

#include "column_writer.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvane {

using tarvaneapi::Str;

std::array<std::string, 4> ListingCells(const tarvaneapi::Object& item) {
  std::array<std::string, 4> cells{Str(item, "id"), Str(item, "name"), Str(item, "status", "phase"),
                                   Str(item, "createdAt")};
  if (cells[1].empty()) cells[1] = Str(item, "type");
  if (cells[2].empty()) cells[2] = Str(item, "status");
  return cells;
}

ListingBuffer::ListingBuffer(std::string_view output)
    : json_(output == "json"), table_(json_ ? "" : "ID\tNAME\tSTATUS\tCREATED\n") {}

void ListingBuffer::Add(const tarvaneapi::Object& item) {
  if (json_) {
    items_.push_back(item);
    return;
  }
  // Cell texts go in as they are: a tab or line break inside a value moves the later cells,
  // and the column writer's block rule aligns what results.
  auto cells = ListingCells(item);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    table_.append(cells[i]).push_back(i + 1 < cells.size() ? '\t' : '\n');
  }
}

std::expected<void, std::string> ListingBuffer::Print(const tarvaneapi::Writer& out,
                                                      const tarvaneapi::Context* context) const {
  if (json_) return tarvaneapi::WriteDocument(out, items_, context);
  return WriteColumns(out, table_);
}

}  // namespace tarvane
