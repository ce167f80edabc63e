#include "column_writer.hpp"

#include <algorithm>
#include <utility>

namespace tarvane {

namespace {

constexpr std::size_t minWidth = 2;
constexpr std::size_t padding = 2;
// Output is handed to the stream in chunks of about this size.
constexpr std::size_t chunkSize = 64 * 1024;

bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that begins text[i] (at least 2 bytes long), or
// 1 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = at(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (i + length > text.size()) return 1;
  if (at(i + 1) < low || at(i + 1) > high) return 1;
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(at(i + k))) return 1;
  }
  return length;
}

}  // namespace

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      i += sequenceLength(text, i);
    }
    ++count;
  }
  return count;
}

std::expected<void, std::string> columnWriter::write(std::string_view text) {
  if (failed_) return std::unexpected(failure_);
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\t' && c != '\v' && c != '\n' && c != '\f') continue;
    text_.append(text, start, i - start);
    start = i + 1;
    endCell();
    if (c == '\t' || c == '\v') continue;
    std::size_t lineBegin = lineEnds_.empty() ? 0 : lineEnds_.back();
    bool withoutTabs = cells_.size() - lineBegin == 1;
    endLine();
    if (c == '\f' || withoutTabs) {
      if (auto written = alignAndWrite(false); !written) return written;
    }
  }
  text_.append(text, start);
  return {};
}

std::expected<void, std::string> columnWriter::flush() {
  if (failed_) return std::unexpected(failure_);
  std::size_t lineBegin = lineEnds_.empty() ? 0 : lineEnds_.back();
  bool openLine = cellStart_ < text_.size() || cells_.size() > lineBegin;
  if (openLine) endCell();
  return alignAndWrite(openLine);
}

void columnWriter::endCell() {
  std::string_view bytes(text_.data() + cellStart_, text_.size() - cellStart_);
  cells_.push_back({bytes.size(), codePointCount(bytes)});
  cellStart_ = text_.size();
}

void columnWriter::endLine() {
  lineEnds_.push_back(cells_.size());
}

// Writes every ended line, each followed by a line feed, and then, when openLine is true, the
// cells after the last ended line without one.
std::expected<void, std::string> columnWriter::alignAndWrite(bool openLine) {
  std::size_t lineCount = lineEnds_.size() + (openLine ? 1 : 0);
  auto lineEnd = [&](std::size_t line) {
    return line < lineEnds_.size() ? lineEnds_[line] : cells_.size();
  };

  // Blocks of one column never overlap, and a block of column j lies inside one of column
  // j - 1, so the open blocks are always those of the first few columns. blocks[j] receives
  // the widths of column j's blocks in the order in which they end, which is line order.
  std::vector<std::size_t> open;
  std::vector<std::vector<std::size_t>> blocks;
  auto closeBlocksFrom = [&](std::size_t column) {
    while (open.size() > column) {
      blocks[open.size() - 1].push_back(open.back());
      open.pop_back();
    }
  };
  std::size_t begin = 0;
  for (std::size_t line = 0; line < lineCount; ++line) {
    std::size_t end = lineEnd(line);
    std::size_t columns = end - begin - 1;  // the tab-ended cells
    closeBlocksFrom(columns);
    if (blocks.size() < columns) blocks.resize(columns);
    open.resize(columns, minWidth);
    for (std::size_t j = 0; j < columns; ++j) {
      open[j] = std::max(open[j], cells_[begin + j].width + padding);
    }
    begin = end;
  }
  closeBlocksFrom(0);

  std::vector<std::size_t> current(blocks.size(), 0);  // index of each column's block
  std::size_t previousColumns = 0;
  std::size_t offset = 0;  // of the next cell in text_
  begin = 0;
  for (std::size_t line = 0; line < lineCount && !failed_; ++line) {
    std::size_t end = lineEnd(line);
    std::size_t columns = end - begin - 1;
    for (std::size_t j = columns; j < previousColumns; ++j) ++current[j];
    for (std::size_t k = begin; k < end; ++k) {
      const cell& c = cells_[k];
      emit(std::string_view(text_.data() + offset, c.size));
      offset += c.size;
      std::size_t j = k - begin;
      if (j < columns) emitSpaces(blocks[j][current[j]] - c.width);
    }
    if (line < lineEnds_.size()) emit("\n");
    previousColumns = columns;
    begin = end;
  }

  text_.clear();
  cellStart_ = 0;
  cells_.clear();
  lineEnds_.clear();
  drain();
  if (failed_) return std::unexpected(failure_);
  return {};
}

void columnWriter::emit(std::string_view bytes) {
  if (failed_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= chunkSize) drain();
}

void columnWriter::emitSpaces(std::size_t count) {
  if (failed_) return;
  buffer_.append(count, ' ');
  if (buffer_.size() >= chunkSize) drain();
}

void columnWriter::drain() {
  if (failed_ || buffer_.empty()) return;
  auto written = out_(buffer_);
  buffer_.clear();
  if (!written) {
    failed_ = true;
    failure_ = std::move(written.error());
  }
}

}  // namespace tarvane
