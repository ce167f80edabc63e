// Aligns tab-separated cells into left-aligned columns padded with spaces.
//
// Text is split into lines at each line feed or form feed, and each line into cells at each
// tab or vertical tab. A cell ended by a tab belongs to the column of its position; the text
// after the last tab of a line is the line's last cell, which is written unchanged. A column's
// width is worked out over a block, the longest run of consecutive lines that all have a
// tab-ended cell in that column: the widest cell (in Unicode code points) plus 2, and at least
// 2. A form feed ends every block and is written as a line feed.
//
// Output is gathered and handed to the stream in large chunks. The first failing write stops
// all writing: what was written before it stays written, and its error is returned.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// Aligns the whole text and writes it. A last line without a line feed is written without one.
std::expected<void, std::string> WriteColumns(const tarvaneapi::Writer& out, std::string_view text);

// The same alignment over text that arrives in pieces. Lines are kept until Flush(), except
// that a line without any tab, or a form feed, makes everything given so far be aligned and
// written at once. After a failed write, Write() and Flush() return that error and write
// nothing more.
class ColumnWriter {
 public:
  explicit ColumnWriter(tarvaneapi::Writer out) : out_(std::move(out)) {}

  // Fails only when a line without tabs or a form feed made it write.
  std::expected<void, std::string> Write(std::string_view text);
  std::expected<void, std::string> Flush();

 private:
  std::expected<void, std::string> WriteKept(std::size_t size);

  tarvaneapi::Writer out_;
  std::string kept_;         // text not yet written
  bool lineHasTab_ = false;  // whether the last line of kept_ has a tab so far
  std::string failure_;      // the first write error, if any
  bool failed_ = false;
};

// The number of Unicode code points in UTF-8 text; a byte that does not begin a well-formed
// sequence counts as one.
std::size_t CodePointCount(std::string_view text);

}  // namespace tarvane
