// Writing values as JSON: the compact form and the indented document form. A document for a
// writer is built in one buffer of bounded size and handed over in pieces when it outgrows it.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "big_block.hpp"
#include "byte_scan.hpp"
#include "number_format.hpp"
#include "ordered_blocks.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"
#include "tarvaneapi/value.hpp"
#include "value_walk.hpp"

namespace tarvaneapi {
namespace {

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
    if (data_ != nullptr) detail::FreeBlock(data_, static_cast<std::size_t>(end_ - data_));
  }

  // Room for at least n more bytes; returns where they go.
  char* Room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) MakeRoom(n);
    return pos_;
  }
  void Commit(char* to) { pos_ = to; }

  void Put(char c) { *Room(1) = c, ++pos_; }
  void Put(std::string_view s) {
    // A long text goes in slices, so that a writer's buffer never has to hold it whole.
    while (s.size() > kPieceBytes) {
      Copy(Room(kPieceBytes), s.data(), kPieceBytes);
      pos_ += kPieceBytes;
      s.remove_prefix(kPieceBytes);
    }
    Copy(Room(s.size()), s.data(), s.size());
    pos_ += s.size();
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

  // Most pieces of a document are short: these copy them with a few fixed-size moves (two that
  // may overlap) instead of a call.
  static void Copy(char* to, const char* from, std::size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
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

  void Grow(std::size_t n) {
    std::size_t used = static_cast<std::size_t>(pos_ - data_);
    std::size_t capacity = static_cast<std::size_t>(end_ - data_);
    std::size_t wanted = std::max({capacity * 2, used + n, std::size_t{4096}});
    auto* data =
        static_cast<char*>(data_ == nullptr ? detail::AllocateBlock(wanted)
                                            : detail::ResizeBlock(data_, capacity, wanted, used));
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

// Bytes that a text cannot copy as they are: control bytes, the quote, the backslash, the
// characters "<", ">" and "&", and every byte of 0x80 and above (to test UTF-8).
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 256; ++c) {
    special[c] = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
  }
  return special;
}();

void WriteText(Buffer& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  out.Put('"');
  while (p < end) {
    const unsigned char* run = p;
    p = scan::SkipWords(p, end, [](std::uint64_t x) {
      return scan::Below(x, 0x20) | scan::Equal(x, '"') | scan::Equal(x, '\\') |
             scan::Equal(x, '<') | scan::Equal(x, '>') | scan::Equal(x, '&') | scan::NonASCII(x);
    });
    while (p < end && !kSpecial[*p]) ++p;
    out.Put(
        std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)));
    if (p == end) break;
    unsigned char c = *p;
    if (c >= 0x80) {
      std::size_t n = text::SequenceLengthUTF8(p, static_cast<std::size_t>(end - p));
      if (n == 0) {
        out.Put("\\ufffd");
        ++p;
      } else if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        out.Put(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
        p += 3;
      } else {
        out.Put(std::string_view(reinterpret_cast<const char*>(p), n));
        p += n;
      }
      continue;
    }
    ++p;
    switch (c) {
      case '"':
        out.Put("\\\"");
        break;
      case '\\':
        out.Put("\\\\");
        break;
      case '\b':
        out.Put("\\b");
        break;
      case '\f':
        out.Put("\\f");
        break;
      case '\n':
        out.Put("\\n");
        break;
      case '\r':
        out.Put("\\r");
        break;
      case '\t':
        out.Put("\\t");
        break;
      default: {  // other control bytes, "<", ">" and "&"
        char* to = out.Room(6);
        std::memcpy(to, "\\u00", 4);
        to[4] = kHex[c >> 4];
        to[5] = kHex[c & 0xF];
        out.Commit(to + 6);
      }
    }
  }
  out.Put('"');
}

// A line break and the indentation of the given level, in blocks of eight spaces (the room
// asked for covers the last block's overshoot).
void NewLine(Buffer& out, int level) {
  std::size_t n = 1 + 2 * static_cast<std::size_t>(level);
  char* to = out.Room(n + 8);
  to[0] = '\n';
  constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
  for (std::size_t i = 1; i < n; i += 8) std::memcpy(to + i, &kSpaces, 8);
  out.Commit(to + n);
}

// Writes what the walker visits. The document form breaks lines and indents by two spaces per
// level; the compact form has no white space at all.
template <bool Pretty>
struct JSONWriter {
  Buffer& out;
  // Whether the next array whose output grows large may be written by two threads (only one
  // array of a document is).
  bool twoThreads = false;

  void Scalar(std::uint64_t word, int) {
    namespace w = detail::word;
    switch (w::KindOf(word)) {
      case Value::Kind::kBool:
        return out.Put(word == w::kTrue ? std::string_view("true") : std::string_view("false"));
      case Value::Kind::kNumber:
        return out.Commit(WriteJSONNumber(out.Room(kNumberBufferSize), w::ToDouble(word)));
      case Value::Kind::kText:
        return WriteText(out, w::Text(word));
      default:
        return out.Put("null");
    }
  }
  void BeginArray(std::uint32_t size, int) { out.Put(size == 0 ? "[]" : "["); }
  void EndArray(std::uint32_t size, int depth) {
    if (size != 0) Close(']', depth);
  }
  void BeginObject(std::uint32_t size, bool absent, int) {
    out.Put(absent ? "null" : size == 0 ? "{}" : "{");
  }
  void EndObject(std::uint32_t size, int depth) {
    if (size != 0) Close('}', depth);
  }
  void Element(std::size_t index, int depth) {
    if (index > 0) out.Put(',');
    if (Pretty) NewLine(out, depth);
  }
  void Key(std::string_view key, std::size_t index, int depth) {
    Element(index, depth);
    WriteText(out, key);
    out.Put(Pretty ? std::string_view(": ") : std::string_view(":"));
  }

  void Close(char bracket, int depth) {
    if (Pretty) NewLine(out, depth);
    out.Put(bracket);
  }

  bool TakeElements(const detail::NodeHeader* node, const detail::Arena* arena, int depth)
    requires Pretty;
};

using DocumentWriter = JSONWriter<true>;
using DocumentWalker = Walker<DocumentWriter>;

// Whether a second thread can run beside this one.
bool TwoCores() {
  static const bool two = std::thread::hardware_concurrency() > 1;
  return two;
}

// The output of a large array is made in blocks of about this many bytes when two threads
// share it.
constexpr std::size_t kBlockBytes = std::size_t{128} << 10;

// The helper thread's output of one block after another, handed over in pieces.
struct HelperOutput {
  const detail::OrderedBlocks::Emit* emit = nullptr;
  Writer sink = [this](std::string_view piece) -> std::expected<void, std::string> {
    if (!(*emit)(piece)) return std::unexpected(std::string());
    return {};
  };
  Buffer buffer{&sink, nullptr};
};

// Writes the n elements of an array of the document, each through element(writer, walker, i)
// (which writes its separator too). With `twoThreads`, once the array's output has passed one
// piece, the rest of its elements go in blocks that this thread and a helper make in turn and
// this thread writes in order (ordered_blocks.hpp): the same bytes, in about half the time on
// a machine with a second core. A smaller array never starts a thread.
template <class Element>
void WriteElements(Buffer& out, std::size_t n, bool twoThreads, const Element& element) {
  DocumentWriter writer{out};
  DocumentWalker walker(writer);
  std::size_t start = out.Total();
  std::size_t i = 0;
  while (i < n && (!twoThreads || out.Total() - start < kPieceBytes)) element(writer, walker, i++);
  if (i == n) return;

  std::size_t perElement = std::max<std::size_t>(1, (out.Total() - start) / i);
  std::size_t per = std::max<std::size_t>(1, kBlockBytes / perElement);
  std::size_t first = i;
  auto range = [&](std::size_t block) {
    std::size_t from = first + block * per;
    return std::pair(from, std::min(n, from + per));
  };
  detail::OrderedBlocks blocks((n - first + per - 1) / per);
  blocks.Start([&range, &element, helper = std::make_shared<HelperOutput>()](
                   std::size_t block, const detail::OrderedBlocks::Emit& emit) {
    helper->emit = &emit;
    DocumentWriter writer{helper->buffer};
    DocumentWalker walker(writer);
    try {
      for (auto [at, to] = range(block); at < to; ++at) element(writer, walker, at);
      helper->buffer.Flush();
    } catch (const Buffer::Stopped&) {
      // The writing has stopped; the blocks end with it.
    }
  });
  auto pass = [&out](std::string_view piece) { out.PassThrough(piece); };
  for (std::size_t block = 0; block < blocks.size(); ++block) {
    if (!blocks.TakeOrPass(block, pass)) continue;
    for (auto [at, to] = range(block); at < to; ++at) element(writer, walker, at);
  }
}

template <bool Pretty>
bool JSONWriter<Pretty>::TakeElements(const detail::NodeHeader* node, const detail::Arena* arena,
                                      int depth)
  requires Pretty
{
  if (!twoThreads) return false;
  twoThreads = false;
  const std::uint64_t* items = detail::Items(node);
  WriteElements(out, node->size, true,
                [items, arena, depth](DocumentWriter& writer, DocumentWalker& walker, std::size_t i) {
                  writer.Element(i, depth + 1);
                  walker.Walk(items[i], arena, depth + 1);
                });
  return true;
}

void WriteCompact(Buffer& out, const Value& value) {
  JSONWriter<false> writer{out};
  Walker(writer).Walk(value, 0);
}

// A document for a writer may share its largest array between two threads.
void WriteDocumentTo(Buffer& out, const Value& value) {
  DocumentWriter writer{out, out.HasWriter() && TwoCores()};
  Walker(writer).Walk(value, 0);
  out.Put('\n');
}

void WriteDocumentTo(Buffer& out, const std::vector<Object>& items) {
  if (items.empty()) return out.Put("null\n");
  out.Put('[');
  WriteElements(out, items.size(), out.HasWriter() && TwoCores(),
                [&items](DocumentWriter& writer, DocumentWalker& walker, std::size_t i) {
                  writer.Element(i, 1);
                  walker.Walk(items[i], 1);
                });
  out.Put("\n]\n");
}

}  // namespace

std::string CompactJSON(const Value& value) {
  Buffer out;
  WriteCompact(out, value);
  return std::string(out.View());
}

std::string DocumentJSON(const Value& value) {
  Buffer out;
  WriteDocumentTo(out, value);
  return std::string(out.View());
}

std::string DocumentJSON(const std::vector<Object>& items) {
  Buffer out;
  WriteDocumentTo(out, items);
  return std::string(out.View());
}

namespace {

template <class Document>
std::expected<void, std::string> WriteInPieces(const Writer& out, const Document& document,
                                               const Context* context) {
  Buffer buffer(&out, context);
  try {
    WriteDocumentTo(buffer, document);
    buffer.Finish();
  } catch (const Buffer::Stopped&) {
    return std::unexpected(buffer.TakeError());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> WriteDocument(const Writer& out, const Value& value,
                                               const Context* context) {
  return WriteInPieces(out, value, context);
}

std::expected<void, std::string> WriteDocument(const Writer& out, const std::vector<Object>& items,
                                               const Context* context) {
  return WriteInPieces(out, items, context);
}

std::string JSONNumber(double number) {
  char buf[kNumberBufferSize];
  return std::string(buf, WriteJSONNumber(buf, number));
}

}  // namespace tarvaneapi
