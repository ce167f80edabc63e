#include "listing.hpp"

#include "column_writer.hpp"

namespace tarvane {

using tarvaneapi::Str;

std::array<std::string, 4> listingCells(const tarvaneapi::Object& item) {
  std::array<std::string, 4> cells{Str(item, "id"), Str(item, "name"), Str(item, "status", "phase"),
                                   Str(item, "createdAt")};
  if (cells[1].empty()) cells[1] = Str(item, "type");
  if (cells[2].empty()) cells[2] = Str(item, "status");
  return cells;
}

std::expected<void, std::string> printItems(const tarvaneapi::Writer& out, std::string_view output,
                                            const std::vector<tarvaneapi::Object>& items) {
  if (output == "json") return tarvaneapi::WriteDocument(out, items);

  // Cell texts go in as they are: a tab or line break inside a value moves the later cells,
  // and the column writer's block rule aligns what results. A failed write is kept by the
  // column writer and returned by its flush.
  columnWriter table(out);
  (void)table.write("ID\tNAME\tSTATUS\tCREATED\n");
  std::string row;
  for (const auto& item : items) {
    auto cells = listingCells(item);
    row.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      row.append(cells[i]).append(1, i + 1 < cells.size() ? '\t' : '\n');
    }
    (void)table.write(row);
  }
  return table.flush();
}

}  // namespace tarvane
