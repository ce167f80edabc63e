#include "column_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvane {

namespace {

constexpr std::size_t kMinWidth = 2;
constexpr std::size_t kPadding = 2;
// Output is handed to the stream in chunks of about this size.
constexpr std::size_t kChunkSize = 64 * 1024;

// Text is looked at eight bytes at a time, the first byte in the lowest bits.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

std::uint64_t Load(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

bool IsSeparator(char c) {
  return c == '\t' || c == '\v' || c == '\n' || c == '\f';
}

// The index of the first separator (tab, vertical tab, line feed, form feed: the bytes 9 to
// 12) at or after `i`, or the text's size. Words without a byte below 13 are passed over
// whole; in a word with one, the lowest such byte is found exactly (a subtraction's borrow
// marks only bytes above a true mark).
std::size_t NextSeparator(std::string_view text, std::size_t i) {
  const char* p = text.data();
  const std::size_t size = text.size();
  for (;;) {
    while (size - i >= 8) {
      std::uint64_t x = Load(p + i);
      if (std::uint64_t marks = (x - kOnes * 13) & ~x & kHigh) {
        i += static_cast<std::size_t>(std::countr_zero(marks) >> 3);
        break;
      }
      i += 8;
    }
    if (size - i < 8) {
      while (i < size && !IsSeparator(p[i])) ++i;
      return i;
    }
    if (IsSeparator(p[i])) return i;
    ++i;  // another control byte
  }
}

// The bytes that one character takes at p, where a byte of 0x80 or above starts it; a byte
// that starts no valid sequence counts as a character of its own. Out of line, so that the
// loop over ASCII that calls it stays small where the count is inlined.
[[gnu::noinline]] std::size_t SequenceOrByteLength(const unsigned char* p, std::size_t available) {
  return std::max<std::size_t>(tarvaneapi::text::SequenceLengthUTF8(p, available), 1);
}

}  // namespace

std::size_t CodePointCount(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at once.
    if (size - i >= 8 && (Load(text.data() + i) & kHigh) == 0) {
      i += 8;
      count += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
    } else {
      i += SequenceOrByteLength(p + i, size - i);
    }
    ++count;
  }
  return count;
}

namespace {

// Calls cell(text, column, tabEnded) for every cell, then lineEnd(tabEndedCells, separator) at
// the end of every line, with the separator '\n' or '\f', or 0 for a last line without one.
// The scan stops early when lineEnd returns false.
template <class Cell, class LineEnd>
void ScanCells(std::string_view text, Cell&& cell, LineEnd&& lineEnd) {
  std::size_t start = 0;
  std::size_t column = 0;
  for (std::size_t i = NextSeparator(text, 0); i < text.size(); i = NextSeparator(text, i + 1)) {
    char c = text[i];
    std::string_view content = text.substr(start, i - start);
    start = i + 1;
    if (c == '\t' || c == '\v') {
      cell(content, column++, true);
      continue;
    }
    cell(content, column, false);
    if (!lineEnd(column, c)) return;
    column = 0;
  }
  if (start < text.size() || column > 0) {
    cell(text.substr(start), column, false);
    lineEnd(column, '\0');
  }
}

// Gathers output and hands it to the stream in chunks; after the first failure it drops
// everything.
struct ChunkedOutput {
  const tarvaneapi::Writer& out;
  std::string buffer;
  std::expected<void, std::string> result;

  bool ok() const { return result.has_value(); }
  void Append(std::string_view bytes) {
    if (!ok()) return;
    buffer.append(bytes);
    if (buffer.size() >= kChunkSize) Drain();
  }
  void Spaces(std::size_t count) {
    if (!ok()) return;
    buffer.append(count, ' ');
    if (buffer.size() >= kChunkSize) Drain();
  }
  void Drain() {
    if (!ok() || buffer.empty()) return;
    result = out(buffer);
    buffer.clear();
  }
};

}  // namespace

std::expected<void, std::string> WriteColumns(const tarvaneapi::Writer& out,
                                              std::string_view text) {
  // First pass: the width of every block. Blocks of one column never overlap, and a block of
  // column j lies inside one of column j - 1, so the blocks still open are always those of
  // the first few columns. blocks[j] receives the widths of column j's blocks in the order in
  // which they end, which is also the order in which they begin.
  std::vector<std::size_t> open;
  std::vector<std::vector<std::size_t>> blocks;
  auto closeFrom = [&](std::size_t column) {
    while (open.size() > column) {
      blocks[open.size() - 1].push_back(open.back());
      open.pop_back();
    }
  };
  ScanCells(
      text,
      [&](std::string_view content, std::size_t column, bool tabEnded) {
        if (!tabEnded) return;
        if (column == open.size()) {
          open.push_back(kMinWidth);
          if (blocks.size() <= column) blocks.resize(column + 1);
        }
        open[column] = std::max(open[column], CodePointCount(content) + kPadding);
      },
      [&](std::size_t columns, char separator) {
        closeFrom(separator == '\f' ? 0 : columns);
        return true;
      });
  closeFrom(0);

  // Second pass: the same cells again, each padded to the width of its block.
  ChunkedOutput output{out, {}, {}};
  output.buffer.reserve(kChunkSize + kChunkSize / 4);
  std::vector<std::size_t> current(blocks.size(), 0);  // each column's block
  std::size_t openCount = 0;
  ScanCells(
      text,
      [&](std::string_view content, std::size_t column, bool tabEnded) {
        output.Append(content);
        if (!tabEnded) return;
        if (column == openCount) ++openCount;
        output.Spaces(blocks[column][current[column]] - CodePointCount(content));
      },
      [&](std::size_t columns, char separator) {
        if (separator != '\0') output.Append("\n");
        std::size_t stillOpen = separator == '\f' ? 0 : columns;
        for (std::size_t j = stillOpen; j < openCount; ++j) ++current[j];
        openCount = stillOpen;
        return output.ok();
      });
  output.Drain();
  return output.result;
}

std::expected<void, std::string> ColumnWriter::Write(std::string_view text) {
  if (failed_) return std::unexpected(failure_);
  // Everything up to the last line without tabs or the last form feed is written now.
  std::size_t writeUpTo = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\t':
      case '\v':
        lineHasTab_ = true;
        break;
      case '\n':
        if (!lineHasTab_) writeUpTo = kept_.size() + i + 1;
        lineHasTab_ = false;
        break;
      case '\f':
        writeUpTo = kept_.size() + i + 1;
        lineHasTab_ = false;
        break;
    }
  }
  kept_.append(text);
  if (writeUpTo == 0) return {};
  return WriteKept(writeUpTo);
}

std::expected<void, std::string> ColumnWriter::Flush() {
  if (failed_) return std::unexpected(failure_);
  lineHasTab_ = false;
  return WriteKept(kept_.size());
}

std::expected<void, std::string> ColumnWriter::WriteKept(std::size_t size) {
  auto written = WriteColumns(out_, std::string_view(kept_).substr(0, size));
  kept_.erase(0, size);
  if (!written) {
    failed_ = true;
    failure_ = written.error();
    kept_.clear();
  }
  return written;
}

}  // namespace tarvane
