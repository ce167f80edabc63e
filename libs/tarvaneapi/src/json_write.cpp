// Writing values as JSON: the compact form and the indented document form. A document for a
// writer is built in one buffer of bounded size and handed over in pieces when it outgrows it
// (document_output.hpp).
//
// A document's first large array may be finished by two threads (WriteElements): the helper
// reads the value, which the caller must leave unchanged until WriteDocument returns, and
// writes into a buffer of its own. It has ended by the time WriteDocument returns or throws;
// a failure of it (std::bad_alloc) is thrown again on the calling thread, out of
// WriteDocument, and the tool's main makes it the run's one error line.
#include <array>
#include <cstring>
#include <thread>

#include "byte_scan.hpp"
#include "document_output.hpp"
#include "number_format.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"
#include "tarvaneapi/value.hpp"
#include "value_walk.hpp"

namespace tarvaneapi {

namespace detail {

bool TwoCores() {
  static const bool two = std::thread::hardware_concurrency() > 1;
  return two;
}

namespace {
// Bytes that a text cannot copy as they are: control bytes, the quote, the backslash, the
// characters "<", ">" and "&", and every byte of 0x80 and above (to test UTF-8).
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 256; ++c) {
    special[c] = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
  }
  return special;
}();

}  // namespace

void WriteText(Buffer& out, std::string_view text, InvalidUTF8 invalid) {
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
        out.Put(invalid == InvalidUTF8::kEscaped ? std::string_view("\\ufffd")
                                                 : text::kReplacementCharacter);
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

}  // namespace detail

namespace {

using detail::Buffer;
using detail::kPieceBytes;
namespace layout = detail::layout;
using detail::WriteText;

// Writes what the walker visits. The document form breaks lines and indents by two spaces per
// level; the compact form has no white space at all.
template <bool Pretty>
struct JSONWriter {
  Buffer& out;
  // Whether the next array whose output grows past one piece may be finished by two threads:
  // only the first such array of a document is; a smaller array before it leaves the chance.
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
  void BeginArray(std::uint32_t size, int) { layout::Open(out, '[', size == 0); }
  void EndArray(std::uint32_t size, int depth) {
    if (size != 0) Close(']', depth);
  }
  void BeginObject(std::uint32_t size, bool absent, int) {
    if (absent) return out.Put("null");
    layout::Open(out, '{', size == 0);
  }
  void EndObject(std::uint32_t size, int depth) {
    if (size != 0) Close('}', depth);
  }
  void Element(std::size_t index, int depth) {
    if (Pretty) return layout::Separate(out, index, depth);
    if (index > 0) out.Put(',');
  }
  void Key(std::string_view key, std::size_t index, int depth) {
    Element(index, depth);
    WriteText(out, key);
    if (Pretty) return layout::KeyEnd(out);
    out.Put(':');
  }

  void Close(char bracket, int depth) {
    if (Pretty) return layout::Close(out, bracket, depth);
    out.Put(bracket);
  }

  bool TakeElements(const detail::NodeHeader* node, const detail::Arena* arena,
                    int depth) requires Pretty;
};

using DocumentWriter = JSONWriter<true>;
using DocumentWalker = Walker<DocumentWriter>;

// Writes elements of arrays: the words that wordAt(i) gives, at depth + 1.
template <class WordAt>
struct ValueElements {
  WordAt wordAt;
  int depth;
};
template <class WordAt>
class ValueElementWriter {
 public:
  ValueElementWriter(Buffer& out, const ValueElements<WordAt>& source)
      : writer_{out}, walker_(writer_), source_(source) {}
  void operator()(std::size_t i) {
    auto [word, arena] = source_.wordAt(i);
    writer_.Element(i, source_.depth + 1);
    walker_.Walk(word, arena, source_.depth + 1);
  }

 private:
  DocumentWriter writer_;
  DocumentWalker walker_;
  const ValueElements<WordAt>& source_;
};

template <class WordAt>
bool WriteValueElements(Buffer& out, std::size_t n, bool twoThreads, WordAt wordAt, int depth) {
  ValueElements<WordAt> source{wordAt, depth};
  return detail::WriteElements<ValueElementWriter<WordAt>>(out, n, twoThreads, source);
}

template <bool Pretty>
bool JSONWriter<Pretty>::TakeElements(const detail::NodeHeader* node, const detail::Arena* arena,
                                      int depth) requires Pretty {
  if (!twoThreads) return false;
  const std::uint64_t* items = detail::Items(node);
  twoThreads = !WriteValueElements(
      out, node->size, true, [items, arena](std::size_t i) { return std::pair(items[i], arena); },
      depth);
  return true;
}

void WriteCompact(Buffer& out, const Value& value) {
  JSONWriter<false> writer{out};
  Walker(writer).Walk(value, 0);
}

// A document for a writer may share its first array whose output passes one piece (about
// 1 MiB) with a second thread.
void WriteDocumentTo(Buffer& out, const Value& value) {
  DocumentWriter writer{out, out.HasWriter() && detail::TwoCores()};
  Walker(writer).Walk(value, 0);
  layout::End(out);
}

void WriteDocumentTo(Buffer& out, const std::vector<Object>& items) {
  if (items.empty()) {
    out.Put("null");
    return layout::End(out);
  }
  layout::Open(out, '[');
  WriteValueElements(
      out, items.size(), out.HasWriter() && detail::TwoCores(),
      [&items](std::size_t i) {
        return std::pair(detail::ObjectWord(detail::Access::Node(items[i])),
                         detail::Access::ArenaOf(items[i]));
      },
      0);
  layout::Close(out, ']', 0);
  layout::End(out);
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
