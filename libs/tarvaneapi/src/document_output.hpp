// The document form's output, shared by the two ways of writing it (from a value, json_write.cpp,
// and straight from checked text, json_text_document.cpp): the bounded output buffer, texts, the
// form's layout (namespace layout), and the elements of a large array written by two threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "big_block.hpp"
#include "ordered_blocks.hpp"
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

  void Put(char c) { *Room(1) = c, ++pos_; }
  void Put(std::string_view s) {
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

// The document form's layout. Both writers (of a value and of checked text) put every bracket,
// separator and line break through these, so that a rule of the form is changed here only:
// two spaces of indentation per level, each member or element on a line of its own after the
// comma that ends the one before, "key": value, an empty container as "{}" or "[]", a closing
// bracket on a line of its own at the container's level, and a final line feed.
namespace layout {

// A line break and the indentation of the given level, in blocks of eight spaces (the room
// asked for covers the last block's overshoot).
inline char* NewLineAt(char* to, int level) {
  std::size_t n = 1 + 2 * static_cast<std::size_t>(level);
  to[0] = '\n';
  constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
  for (std::size_t i = 1; i < n; i += 8) std::memcpy(to + i, &kSpaces, 8);
  return to + n;
}
inline std::size_t NewLineRoom(int level) {
  return 1 + 2 * static_cast<std::size_t>(level) + 8;
}
inline void NewLine(Buffer& out, int level) {
  out.Commit(NewLineAt(out.Room(NewLineRoom(level)), level));
}

// Opens a container; an empty one is closed at once, on the same line.
inline void Open(Buffer& out, char bracket, bool empty = false) {
  out.Put(bracket);
  if (empty) out.Put(bracket == '{' ? '}' : ']');
}

// Before the member or element `index` (from 0) at `level`.
inline void Separate(Buffer& out, std::size_t index, int level) {
  if (index > 0) out.Put(',');
  NewLine(out, level);
}

// Between a member's key and its value.
constexpr std::string_view kKeyEnd = ": ";
inline void KeyEnd(Buffer& out) {
  out.Put(kKeyEnd);
}

// A member's line up to its value in one go, for a key that stands written (with its quotes)
// in `quotedKey`: the same bytes as Separate, the key and KeyEnd.
inline void MemberHead(Buffer& out, std::size_t index, int level, std::string_view quotedKey) {
  char* to = out.Room(1 + NewLineRoom(level) + quotedKey.size() + kKeyEnd.size());
  if (index > 0) *to++ = ',';
  to = NewLineAt(to, level);
  Buffer::Copy(to, quotedKey.data(), quotedKey.size());
  to += quotedKey.size();
  std::memcpy(to, kKeyEnd.data(), kKeyEnd.size());
  out.Commit(to + kKeyEnd.size());
}

// Closes a non-empty container opened at `level`.
inline void Close(Buffer& out, char bracket, int level) {
  NewLine(out, level);
  out.Put(bracket);
}

// After the document's top value.
inline void End(Buffer& out) {
  out.Put('\n');
}

}  // namespace layout

// Whether a second thread can run beside this one.
bool TwoCores();

// The output of a large array is made in blocks of about this many bytes when two threads
// share it.
constexpr std::size_t kBlockBytes = std::size_t{128} << 10;

// The helper thread's output of one block after another, handed over in pieces, and the
// block writer it keeps from block to block. It lives on the helper's side only; its sink
// points at the object itself, so it is never copied.
struct HelperOutput {
  HelperOutput() = default;
  HelperOutput(const HelperOutput&) = delete;
  HelperOutput& operator=(const HelperOutput&) = delete;
  const OrderedBlocks::Emit* emit = nullptr;
  Writer sink = [this](std::string_view piece) -> std::expected<void, std::string> {
    if (!(*emit)(piece)) return std::unexpected(std::string());
    return {};
  };
  Buffer buffer{&sink, nullptr};
};
template <class BlockWriter>
struct Helper : HelperOutput {
  template <class Source>
  explicit Helper(const Source& source) : writer(buffer, source) {}
  BlockWriter writer;
};

// Writes the n blocks of an array's elements through a BlockWriter made for the buffer it
// writes to (BlockWriter(buffer, source)), whose call (k) writes the elements of block k with
// their separators: this thread makes the even blocks and a helper the odd ones, which this
// thread writes in order (ordered_blocks.hpp): the same bytes, in about half the time on a
// machine with a second core. The two threads share only `source`, read-only; each has its own
// BlockWriter and buffer. The helper has ended when this returns or throws, and what it threw
// is thrown here (ordered_blocks.hpp).
template <class BlockWriter, class Source>
void WriteBlocks(Buffer& out, std::size_t n, const Source& source) {
  BlockWriter own(out, source);
  OrderedBlocks blocks(n);
  blocks.Start([&source, helper = std::shared_ptr<Helper<BlockWriter>>()](
                   std::size_t block, const OrderedBlocks::Emit& emit) mutable {
    if (!helper) helper = std::make_shared<Helper<BlockWriter>>(source);
    helper->emit = &emit;
    try {
      helper->writer(block);
      helper->buffer.Flush();
    } catch (const Buffer::Stopped&) {
      // The writing has stopped; the blocks end with it.
    }
  });
  auto pass = [&out](std::string_view piece) { out.PassThrough(piece); };
  for (std::size_t block = 0; block < n; ++block) {
    if (blocks.TakeOrPass(block, pass)) own(block);
  }
}

// Writes the n elements of an array of the document through an ElementWriter made for the
// buffer it writes to (ElementWriter(buffer, source)), whose call (i) writes element i with its
// separator. With `twoThreads`, once the array's output has passed one piece, the rest of its
// elements go in blocks of about kBlockBytes of output (WriteBlocks). A smaller array never
// starts a thread. Returns whether the array was shared with a second thread.
template <class ElementWriter, class Source>
bool WriteElements(Buffer& out, std::size_t n, bool twoThreads, const Source& source) {
  ElementWriter element(out, source);
  std::size_t start = out.Total();
  std::size_t i = 0;
  while (i < n && (!twoThreads || out.Total() - start < kPieceBytes)) element(i++);
  if (i == n) return false;

  std::size_t perElement = std::max<std::size_t>(1, (out.Total() - start) / i);
  struct Blocks {
    const Source& source;
    std::size_t first, per, n;
  } blocks{source, i, std::max<std::size_t>(1, kBlockBytes / perElement), n};
  class BlockWriter {
   public:
    BlockWriter(Buffer& out, const Blocks& blocks)
        : element_(out, blocks.source), blocks_(blocks) {}
    void operator()(std::size_t block) {
      std::size_t from = blocks_.first + block * blocks_.per;
      for (std::size_t at = from; at < std::min(blocks_.n, from + blocks_.per); ++at) element_(at);
    }

   private:
    ElementWriter element_;
    const Blocks& blocks_;
  };
  WriteBlocks<BlockWriter>(out, (n - i + blocks.per - 1) / blocks.per, blocks);
  return true;
}

}  // namespace tarvaneapi::detail
