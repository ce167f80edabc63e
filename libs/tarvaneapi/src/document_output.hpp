// The document form's output: the bounded output buffer, texts, the form's layout (namespace
// layout), and the one DocumentWriter, which writes the form from a source of values (a value
// tree, json_write.cpp, or a checked text, json_text_document.cpp) and has one large array
// written by two threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "big_block.hpp"
#include "json_read.hpp"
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

// The document form's layout. DocumentWriter (and the one-member document of client.cpp) put
// every bracket, separator and line break through these, so that a rule of the form is changed
// here only:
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

// The output of a large array of values is made in blocks of about this many bytes when two
// threads share it (a text's blocks start at its marked elements instead, json_read.hpp).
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
  template <class Blocks>
  explicit Helper(const Blocks& blocks) : writer(buffer, blocks) {}
  BlockWriter writer;
};

// Writes the n blocks of an array's elements through a BlockWriter made for the buffer it
// writes to (BlockWriter(buffer, blocks)), whose call (k) writes the elements of block k with
// their separators: this thread makes the even blocks and a helper the odd ones, which this
// thread writes in order (ordered_blocks.hpp): the same bytes, in about half the time on a
// machine with a second core. The two threads share only `blocks`, read-only; each has its own
// BlockWriter and buffer. The helper has ended when this returns or throws, and what it threw
// is thrown here (ordered_blocks.hpp).
template <class BlockWriter, class Blocks>
void WriteBlocks(Buffer& out, std::size_t n, const Blocks& blocks) {
  BlockWriter own(out, blocks);
  OrderedBlocks ordered(n);
  ordered.Start([&blocks, helper = std::shared_ptr<Helper<BlockWriter>>()](
                    std::size_t block, const OrderedBlocks::Emit& emit) mutable {
    if (!helper) helper = std::make_shared<Helper<BlockWriter>>(blocks);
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
    if (ordered.TakeOrPass(block, pass)) own(block);
  }
}

// What a key is made of for the writer: its text as the reader keeps it, or (`quoted`) its
// JSON string as it must be written, quotes included.
struct Key {
  std::string_view text;
  bool quoted = false;
};

enum class Shape : std::uint8_t { kScalar, kArray, kObject };

// Writes values in the document form from a Source of values, which knows nothing of the form:
// every layout rule, and the choice of the array that two threads finish, are this class's.
// A Source, made from a Source::Input that all its copies share read-only, gives:
//   Node                        a value, copied freely
//   End                         where a value's writing ended, as the source needs to know it
//   ArrayAt                     a place among an open array's elements
//   ObjectAt                    an open object's members, in the order they are written
//   ShapeOf(node)               whether the value is a scalar, an array or an object
//   Scalar(out, node) -> End    writes a scalar as it stands in the document
//   OpenArray(node, at)         false for an empty array; `at` is at its first element (or end)
//   AtEnd(at), Element(at)      whether the elements are all written; the one at `at`
//   Next(at, end)               moves past the element whose writing ended at `end`
//   CloseArray(at) -> End
//   OpenObject(node, at)        the number of members to write
//   MemberAt(at, i)             the i-th member to write: {Key key; Node value}
//   CloseObject(at) -> End      also lets go of what OpenObject kept
//   Blocks                      blocks of an array's elements, for two threads
//   SplitBlocks(at, depth, blocks, per) -> std::size_t
//                               splits the elements from `at` on, in an array at `depth`, into
//                               blocks that two threads can write apart (`per`: bytes of output
//                               per element so far), noted in `blocks`; returns their number,
//                               and when that is 2 or more, moves `at` to the array's end
//   Block(blocks, k) -> ArrayAt the elements of block k, as if they were the whole array
// Nesting is followed with an explicit stack, so the deepest value the reader takes costs heap,
// not call stack.
template <class Source>
class DocumentWriter {
 public:
  using Node = typename Source::Node;
  using End = typename Source::End;

  // With `twoThreads`, the first array whose output passes one piece (about 1 MiB), of those
  // that are the top value or a member's value inside fewer than kMarkedLevels containers, has
  // the rest of its elements written by two threads.
  DocumentWriter(Buffer& out, const typename Source::Input& input, bool twoThreads)
      : out_(out), input_(input), source_(input), twoThreads_(twoThreads) {}

  // Writes a document's top value and its final line feed.
  void WriteDocument(Node top) {
    Begin(top, 0, true);
    Drain(0);
    layout::End(out_);
  }

 private:
  // Writes the elements of `at`, all past the first element of an array at `depth`, without
  // the array's brackets.
  void WriteElements(typename Source::ArrayAt at, int depth) {
    std::size_t base = frames_.size();
    Frame& frame = frames_.emplace_back(false, depth);
    frame.block = true;
    frame.index = 1;
    frame.arrayAt = at;
    Drain(base);
  }

  // Writes on until only the frames below `base` are left.
  void Drain(std::size_t base) {
    End end{};
    while (frames_.size() > base) {
      Frame& frame = frames_.back();
      int inner = frame.depth + 1;
      if (frame.object) {
        if (frame.index < frame.count) {
          auto member = source_.MemberAt(frame.objectAt, frame.index);
          MemberHead(frame.index++, inner, member.key);
          Begin(member.value, inner, true);  // may open a frame: `frame` is not used after it
          continue;
        }
        layout::Close(out_, '}', frame.depth);
        end = source_.CloseObject(frame.objectAt);
      } else {
        if (!source_.AtEnd(frame.arrayAt)) {
          if (twoThreads_ && frame.shareable && out_.Total() - frame.start >= kPieceBytes) {
            ShareRest(frame);
          }
          if (!source_.AtEnd(frame.arrayAt)) {
            layout::Separate(out_, frame.index++, inner);
            std::size_t open = frames_.size();
            End element = Begin(source_.Element(frame.arrayAt), inner, false);
            if (frames_.size() == open) source_.Next(frame.arrayAt, element);
            continue;
          }
        }
        if (frame.block) {
          frames_.pop_back();
          continue;
        }
        layout::Close(out_, ']', frame.depth);
        end = source_.CloseArray(frame.arrayAt);
      }
      frames_.pop_back();
      // A container that is an array's element ends that element.
      if (frames_.size() > base && !frames_.back().object) {
        source_.Next(frames_.back().arrayAt, end);
      }
    }
  }

  struct Frame {
    Frame(bool isObject, int level) : object(isObject), depth(level) {}
    bool object;
    int depth;
    bool shareable = false;   // an array that two threads may finish
    bool block = false;       // a block of an array's elements (WriteElements)
    std::uint32_t index = 0;  // members or elements written so far
    union {
      std::size_t count;  // an object's members to write
      std::size_t start;  // an array's: the output's total when it opened
    };
    union {
      typename Source::ArrayAt arrayAt;
      typename Source::ObjectAt objectAt;
    };
  };

  // Writes a scalar whole, or opens a container: a frame for it, or nothing more when empty.
  // `shareable`: the value is the top one or a member's.
  [[gnu::always_inline]] End Begin(Node node, int depth, bool shareable) {
    switch (source_.ShapeOf(node)) {
      // (A frame is made only for a container that is not empty: most are small.)
      case Shape::kArray: {
        typename Source::ArrayAt at;
        if (!source_.OpenArray(node, at)) {
          layout::Open(out_, '[', true);
          return source_.CloseArray(at);
        }
        layout::Open(out_, '[');
        Frame& frame = frames_.emplace_back(false, depth);
        frame.shareable = shareable && depth < kMarkedLevels;
        frame.start = out_.Total();
        frame.arrayAt = at;
        return End{};
      }
      case Shape::kObject: {
        typename Source::ObjectAt at;
        std::size_t count = source_.OpenObject(node, at);
        if (count == 0) {
          layout::Open(out_, '{', true);
          return source_.CloseObject(at);
        }
        layout::Open(out_, '{');
        Frame& frame = frames_.emplace_back(true, depth);
        frame.count = count;
        frame.objectAt = at;
        return End{};
      }
      default:
        return source_.Scalar(out_, node);
    }
  }

  // A member's line up to its value: a short quoted key in one go.
  [[gnu::always_inline]] void MemberHead(std::uint32_t index, int depth, Key key) {
    if (key.quoted && key.text.size() < kShortKey) {
      return layout::MemberHead(out_, index, depth, key.text);
    }
    layout::Separate(out_, index, depth);
    if (key.quoted) {
      out_.Put(key.text);
    } else {
      WriteText(out_, key.text);
    }
    layout::KeyEnd(out_);
  }
  static constexpr std::size_t kShortKey = 4096;

  // The blocks of an array's elements that two threads write, and their writer for each.
  struct Shared {
    const typename Source::Input& input;
    typename Source::Blocks blocks;
    int depth;
  };
  class BlockWriter {
   public:
    BlockWriter(Buffer& out, const Shared& shared)
        : writer_(out, shared.input, false), shared_(shared) {}
    void operator()(std::size_t k) {
      writer_.WriteElements(writer_.source_.Block(shared_.blocks, k), shared_.depth);
    }

   private:
    DocumentWriter writer_;
    const Shared& shared_;
  };

  // Writes the rest of the array's elements with two threads, if the source can split them
  // into two blocks or more; `frame` is then at the array's end. One array a document; an
  // array whose rest cannot be split is not asked again.
  // (Not inlined: the block writers and their sources take kilobytes of stack, which Drain
  // would otherwise set up on every call.)
  [[gnu::noinline]] void ShareRest(Frame& frame) {
    std::size_t per = std::max<std::size_t>(1, (out_.Total() - frame.start) / frame.index);
    Shared shared{input_, {}, frame.depth};
    std::size_t n = source_.SplitBlocks(frame.arrayAt, frame.depth, shared.blocks, per);
    if (n < 2) {
      frame.shareable = false;
      return;
    }
    twoThreads_ = false;
    WriteBlocks<BlockWriter>(out_, n, shared);
  }

  Buffer& out_;
  const typename Source::Input& input_;
  Source source_;
  bool twoThreads_;
  std::vector<Frame> frames_;
};

}  // namespace tarvaneapi::detail
