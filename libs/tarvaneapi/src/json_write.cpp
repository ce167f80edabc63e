// Writing values as JSON: the compact form and the indented document form. A document for a
// writer is built in one buffer of bounded size and handed over in pieces when it outgrows it
// (document_buffer.hpp).
//
// One large array of a document may be finished by two threads (document_writer.hpp): the
// helper reads the value, which the caller must leave unchanged until WriteDocument returns,
// and writes into a buffer of its own. It has ended by the time WriteDocument returns or
// throws; a failure of it (std::bad_alloc) is thrown again on the calling thread, out of
// WriteDocument, and the tool's main makes it the run's one error line.
#include <array>
#include <cstring>
#include <thread>

#include "byte_scan.hpp"
#include "document_layout.hpp"
#include "document_writer.hpp"
#include "number_format.hpp"
#include "tarvaneapi/client.hpp"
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
namespace layout = detail::layout;
using detail::WriteText;

// Writes a scalar word (an absent object among them) as JSON.
[[gnu::always_inline]] inline void WriteScalar(Buffer& out, std::uint64_t word) {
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

// Writes what the walker visits in the compact form, which has no white space at all.
struct CompactWriter {
  Buffer& out;

  void Scalar(std::uint64_t word, int) { WriteScalar(out, word); }
  void BeginArray(std::uint32_t, int) { out.Put('['); }
  void EndArray(std::uint32_t, int) { out.Put(']'); }
  // An absent or empty object is written whole here; EndObject follows a non-empty one only.
  void BeginObject(std::uint32_t size, bool absent, int) {
    out.Put(absent ? "null" : size == 0 ? "{}" : "{");
  }
  void EndObject(std::uint32_t size, int) {
    if (size != 0) out.Put('}');
  }
  void Element(std::size_t index, int) {
    if (index > 0) out.Put(',');
  }
  void Key(std::string_view key, std::size_t index, int depth) {
    Element(index, depth);
    WriteText(out, key);
    out.Put(':');
  }
};

// The values of a value tree for the document writer (document_writer.hpp). A listing's
// objects, which stand in a vector rather than in an arena, are an array node of their own.
class ValueSource {
 public:
  struct Input {};
  struct Node {
    std::uint64_t word;
    const detail::Arena* arena;
    const std::vector<Object>* objects = nullptr;
  };
  struct End {};
  struct ArrayAt {
    const std::uint64_t* items;
    const std::vector<Object>* objects;
    const detail::Arena* arena;
    std::uint32_t i, n;
  };
  struct ObjectAt {
    const detail::NodeHeader* node;
    const detail::Arena* arena;
  };
  struct Blocks {
    ArrayAt first;
    std::size_t per;  // elements a block
  };
  using Member = detail::MemberToWrite<Node>;
  // Any array splits; those inside fewer containers than this are shared, as in the text's
  // document (json_text_document.cpp), so that both sources share the same array.
  static constexpr int kSplitLevels = 8;

  explicit ValueSource(const Input&) {}

  static detail::Shape ShapeOf(Node node) {
    if (node.objects != nullptr) return detail::Shape::kArray;
    switch (detail::word::KindOf(node.word)) {
      case Value::Kind::kArray:
        return detail::Shape::kArray;
      case Value::Kind::kObject:  // an absent object is written as null
        return detail::ObjectNode(node.word)->absent != 0 ? detail::Shape::kScalar
                                                          : detail::Shape::kObject;
      default:
        return detail::Shape::kScalar;
    }
  }

  static End Scalar(Buffer& out, Node node) {
    WriteScalar(out, node.word);
    return {};
  }

  static bool OpenArray(Node node, ArrayAt& at) {
    if (node.objects != nullptr) {
      at = {nullptr, node.objects, nullptr, 0, static_cast<std::uint32_t>(node.objects->size())};
    } else {
      const detail::NodeHeader* header = detail::ArrayNode(node.word);
      at = {detail::Items(header), nullptr, node.arena, 0, header->size};
    }
    return at.n != 0;
  }
  static bool AtEnd(const ArrayAt& at) { return at.i == at.n; }
  static Node Element(const ArrayAt& at) {
    if (at.objects == nullptr) return {at.items[at.i], at.arena};
    const Object& object = (*at.objects)[at.i];
    return {detail::ObjectWord(detail::Access::Node(object)), detail::Access::ArenaOf(object)};
  }
  static void Next(ArrayAt& at, End) { ++at.i; }
  static End CloseArray(const ArrayAt&) { return {}; }

  static std::size_t OpenObject(Node node, ObjectAt& at) {
    at = {detail::ObjectNode(node.word), node.arena};
    return at.node->size;
  }
  static Member MemberAt(const ObjectAt& at, std::uint32_t i) {
    return {{at.arena->Key(detail::Keys(at.node)[i])}, {detail::Items(at.node)[i], at.arena}};
  }
  static End CloseObject(const ObjectAt&) { return {}; }

  static std::size_t SplitBlocks(ArrayAt& at, int, Blocks& blocks, std::size_t perElement) {
    blocks = {at, std::max<std::size_t>(1, detail::kBlockBytes / perElement)};
    std::size_t n = (at.n - at.i + blocks.per - 1) / blocks.per;
    if (n >= 2) at.i = at.n;
    return n;
  }
  static ArrayAt Block(const Blocks& blocks, std::size_t k) {
    ArrayAt at = blocks.first;
    at.i += static_cast<std::uint32_t>(k * blocks.per);
    at.n = static_cast<std::uint32_t>(std::min<std::size_t>(at.n, at.i + blocks.per));
    return at;
  }
};
static_assert(detail::DocumentSource<ValueSource>);

void WriteCompact(Buffer& out, const Value& value) {
  CompactWriter writer{out};
  Walker(writer).Walk(value, 0);
}

// A document for a writer may share one large array with a second thread.
void WriteDocumentTo(Buffer& out, const Value& value) {
  ValueSource::Input input;
  detail::DocumentWriter<ValueSource> writer(out, input, out.HasWriter() && detail::TwoCores());
  writer.WriteDocument({detail::Access::Word(value), detail::Access::ArenaOf(value)});
}

void WriteDocumentTo(Buffer& out, const std::vector<Object>& items) {
  if (items.empty()) {
    out.Put("null");
    return layout::End(out);
  }
  ValueSource::Input input;
  detail::DocumentWriter<ValueSource> writer(out, input, out.HasWriter() && detail::TwoCores());
  writer.WriteDocument({0, nullptr, &items});
}

// A text that is no JSON object, as the document of the object {"body": <the text>}: written
// as the value writer writes that object, with no copy of the text.
struct BodyText {
  std::string_view text;
};

void WriteDocumentTo(Buffer& out, const BodyText& body) {
  layout::Open(out, '{');
  layout::MemberHead(out, 0, 1, "\"body\"");
  WriteText(out, body.text);
  layout::Close(out, '}', 0);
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

std::expected<void, std::string> WriteAnswerDocument(const Writer& out, RawResponse answer,
                                                     const Context* context) {
  std::string_view text = answer.Body();
  auto written = WriteDocumentOfText(out, text, context);
  if (!written) return std::unexpected(std::move(written.error()));
  if (*written) return {};
  std::string_view trimmed = text::TrimSpace(text);
  if (trimmed.empty() || trimmed.front() == 'n') {
    return WriteDocument(out, Value(ReadResponse(std::move(answer)).body), context);
  }
  return WriteInPieces(out, BodyText{text}, context);
}

std::string JSONNumber(double number) {
  char buf[kNumberBufferSize];
  return std::string(buf, WriteJSONNumber(buf, number));
}

}  // namespace tarvaneapi
