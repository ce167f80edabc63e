// The document form's output buffer: bounded in size when it has a writer, handed over in
// pieces, with the short copies that most pieces of a document are; and the text writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "big_block.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"

namespace tarvaneapi::detail {

// The document goes to a writer in pieces of about this size once it is larger; a document that
// fits is handed over in one write. Nesting multiplies the indentation, so the printed form of
// an answer can be hundreds of times its size: this bounds the memory that printing needs.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// One growing output buffer (big_block.hpp: large ones grow without copying).
// Given a writer it stays near kPieceBytes instead: what it holds is written out before it
// would grow past that. A failed write, or a context found ended when a piece of a larger
// document is due, stops the building with Stopped.
class Buffer {
 public:
  struct Stopped {};

  Buffer() = default;
  Buffer(const Writer* sink, const Context* context) : sink_(sink), context_(context) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (data_ != nullptr) FreeBlock(data_, static_cast<std::size_t>(end_ - data_));
  }

  // Room for at least n more bytes; returns where they go.
  char* Room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) MakeRoom(n);
    return pos_;
  }
  void Commit(char* to) { pos_ = to; }

  [[gnu::always_inline]] void Put(char c) { *Room(1) = c, ++pos_; }
  [[gnu::always_inline]] void Put(std::string_view s) {
    if (s.size() > kPieceBytes) return PutSlices(s);
    Copy(Room(s.size()), s.data(), s.size());
    pos_ += s.size();
  }

  // Most pieces of a document are short: these copy them with a few fixed-size moves (two that
  // may overlap) instead of a call, or of the string instruction that a compiler may choose
  // for a copy it knows to be short, which is slow to start.
  static void Copy(char* to, const char* from, std::size_t n) {
    if (n > 64) {
      CopyLong(to, from, n);
    } else if (n > 16) {
      for (std::size_t i = 0; i + 16 < n; i += 16) Copy16(to + i, from + i);
      Copy16(to + n - 16, from + n - 16);
    } else if (n >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
  }

  static void Copy16(char* to, const char* from) {
    std::uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + 8, &b, 8);
  }
  [[gnu::noinline]] static void CopyLong(char* to, const char* from, std::size_t n) {
    std::memcpy(to, from, n);
  }

  std::string_view View() const { return {data_, static_cast<std::size_t>(pos_ - data_)}; }
  // The bytes put in so far, written or not.
  std::size_t Total() const { return written_ + static_cast<std::size_t>(pos_ - data_); }
  bool HasWriter() const { return sink_ != nullptr; }

  // Writes what is left: the whole document when no piece went before.
  void Finish() { WritePiece(pieces_ > 0); }
  // Writes what it holds, if anything, without looking at the context.
  void Flush() {
    if (pos_ != data_) WritePiece(false);
  }
  // Writes what it holds, then `bytes` as a piece of their own (past the first piece of a
  // document: the context is looked at first).
  void PassThrough(std::string_view bytes) {
    if (pos_ != data_) WritePiece(true);
    if (context_ != nullptr && context_->Done()) Stop(context_->Cause());
    ++pieces_;
    if (auto written = (*sink_)(bytes); !written) Stop(std::move(written.error()));
    written_ += bytes.size();
  }
  std::string TakeError() { return std::move(error_); }

 private:
  // A long text goes in slices, so that a writer's buffer never has to hold it whole.
  void PutSlices(std::string_view s) {
    while (s.size() > kPieceBytes) {
      Copy(Room(kPieceBytes), s.data(), kPieceBytes);
      pos_ += kPieceBytes;
      s.remove_prefix(kPieceBytes);
    }
    Put(s);
  }

  void MakeRoom(std::size_t n) {
    if (sink_ != nullptr && pos_ != data_ &&
        static_cast<std::size_t>(pos_ - data_) + n > kPieceBytes)
      WritePiece(true);
    if (static_cast<std::size_t>(end_ - pos_) < n) Grow(n);
  }

  void WritePiece(bool checkContext) {
    if (checkContext && context_ != nullptr && context_->Done()) Stop(context_->Cause());
    ++pieces_;
    if (auto written = (*sink_)(View()); !written) Stop(std::move(written.error()));
    written_ += View().size();
    pos_ = data_;
  }

  [[noreturn]] void Stop(std::string error) {
    error_ = std::move(error);
    throw Stopped{};
  }

  void Grow(std::size_t n) {
    std::size_t used = static_cast<std::size_t>(pos_ - data_);
    std::size_t capacity = static_cast<std::size_t>(end_ - data_);
    std::size_t wanted = std::max({capacity * 2, used + n, std::size_t{4096}});
    auto* data = static_cast<char*>(data_ == nullptr ? AllocateBlock(wanted)
                                                     : ResizeBlock(data_, capacity, wanted, used));
    data_ = data;
    pos_ = data + used;
    end_ = data + wanted;
  }

  char* data_ = nullptr;
  char* pos_ = nullptr;
  char* end_ = nullptr;
  const Writer* sink_ = nullptr;
  const Context* context_ = nullptr;
  std::size_t pieces_ = 0;
  std::size_t written_ = 0;
  std::string error_;
};

// What the text writer makes of a byte that starts no valid UTF-8 sequence: the escape of
// U+FFFD, or U+FFFD itself, as the reader stores such a byte (for a text written from its
// bytes as they stand in JSON, which would otherwise come out unlike its value).
enum class InvalidUTF8 { kEscaped, kAsRead };

// Writes a text as a JSON string.
void WriteText(Buffer& out, std::string_view text, InvalidUTF8 invalid = InvalidUTF8::kEscaped);

}  // namespace tarvaneapi::detail
