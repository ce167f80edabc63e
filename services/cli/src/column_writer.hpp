// Aligns tab-separated cells into left-aligned columns padded with spaces.
//
// The text given is split into lines at each line feed or form feed, and each line into cells
// at each tab or vertical tab. A cell ended by a tab belongs to the column of its position; the
// text after the last tab of a line is the line's last cell, which is written unchanged. A
// column's width is worked out over a block, the longest run of consecutive lines that all have
// a tab-ended cell in that column: the widest cell (in Unicode code points) plus 2, and at
// least 2. Lines are kept until flush(), except that a line without any tab, or a form feed,
// makes everything given so far be aligned and written at once. A form feed is written as a
// line feed.
//
// Output is gathered in a buffer and handed to the stream in large chunks. The first failing
// write stops all writing: what was written before it stays written, and that error is
// returned from then on by write() and flush().
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvaneapi/value.hpp"

namespace tarvane {

class columnWriter {
 public:
  explicit columnWriter(tarvaneapi::Writer out) : out_(std::move(out)) {}

  // Takes more text. Fails only when a line without tabs or a form feed made it write.
  std::expected<void, std::string> write(std::string_view text);
  // Aligns and writes everything kept; a last line without a line feed is written without one.
  std::expected<void, std::string> flush();

 private:
  struct cell {
    std::size_t size;   // bytes in text_
    std::size_t width;  // code points
  };

  void endCell();
  void endLine();
  std::expected<void, std::string> alignAndWrite(bool openLine);
  void emit(std::string_view bytes);
  void emitSpaces(std::size_t count);
  void drain();

  tarvaneapi::Writer out_;
  std::string text_;                   // the bytes of every kept cell, one after the other
  std::size_t cellStart_ = 0;          // where the open cell begins in text_
  std::vector<cell> cells_;            // every ended cell of every kept line
  std::vector<std::size_t> lineEnds_;  // for each ended line, the index after its last cell
  std::string buffer_;                 // output not yet handed to the stream
  std::string failure_;                // the first write error, if any
  bool failed_ = false;
};

// The number of Unicode code points in UTF-8 text; a byte that does not begin a well-formed
// sequence counts as one.
std::size_t codePointCount(std::string_view text);

}  // namespace tarvane
