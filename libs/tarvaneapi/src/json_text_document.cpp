// The document form of a JSON text written straight from the text: after one check that notes
// where every container closes, each object's members are found and put in key order, and every
// value is read and written as the reader and the value writer would, without building values.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arriving_check.hpp"
#include "byte_scan.hpp"
#include "document_output.hpp"
#include "json_read.hpp"
#include "number_format.hpp"
#include "tarvaneapi/json.hpp"

namespace tarvaneapi {
namespace {

using detail::Buffer;
using detail::ContainerSpan;
using detail::IsDigit;
using detail::IsSpace;
using detail::NewLine;
using detail::WriteText;

// A checked text and the spans its check noted.
struct CheckedText {
  const char* start;
  const char* end;
  const std::vector<ContainerSpan>& spans;
};

// How a string of the text is written: plain (no escape, no byte of 0x80 and above, none of
// "<", ">" and "&") as it stands, its quotes too; unescaped (no backslash) by the text writer
// from its bytes as they stand, an invalid UTF-8 byte becoming U+FFFD as the reader makes it;
// escaped, only after reading it as the reader does.
enum class TextForm : std::uint8_t { kPlain, kUnescaped, kEscaped };

// Writes values of a checked text in the document form. Nesting is followed with an explicit
// stack, so the deepest text the reader takes costs heap, not call stack.
class TextDocumentWriter {
 public:
  // With `twoThreads`, the first array whose text passes a piece's size is written by two
  // threads (document_output.hpp).
  TextDocumentWriter(Buffer& out, const CheckedText& text, bool twoThreads)
      : out_(out), text_(text), twoThreads_(twoThreads) {}

  // Writes the value at `at`; when it is a container, it is spans[container].
  void Write(const char* at, std::uint32_t container, int depth) {
    std::size_t base = frames_.size();
    Begin(at, container, depth);
    while (frames_.size() > base) {
      Frame& frame = frames_.back();
      if (frame.object) {
        NextMember(frame);
      } else {
        NextElement(frame);
      }
    }
  }

 private:
  // A member of an object being written: its key as the reader keeps it (and its first eight
  // bytes as a number that orders as they do), and its value; for a text value, where it ends
  // and its form (see ScanString).
  struct Member {
    std::string_view key;
    std::uint64_t prefix;
    const char* value;
    const char* textEnd;
    std::uint32_t container;
    bool plainKey;
    TextForm textForm;
  };
  // An open container. An array's next element (or its closing bracket) is at p, and the next
  // container in the text is spans[container]; an object's members, as read, are members_ from
  // `first` on, the `count` to write are in the order orders_ holds from orderBase on, and its
  // keys that differ from the text are kept in keys_ past keysBase.
  struct Frame {
    bool object;
    int depth;
    std::uint32_t index = 0;  // members written so far
    const char* p = nullptr;
    std::uint32_t container = 0;
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t orderBase = 0;
    std::size_t keysBase = 0;
  };

  // Writes a scalar whole and returns where it ends, or opens a container (a frame for it, or,
  // for a large array when two threads may, the whole array) and returns null.
  const char* Begin(const char* at, std::uint32_t container, int depth) {
    switch (*at) {
      case '{':
        OpenObject(at, container, depth);
        return nullptr;
      case '[':
        OpenArray(at, container, depth);
        return nullptr;
      case '"': {
        StringScan scan = ScanString(at);
        WriteString(at, scan);
        return scan.end;
      }
      case 't':
        out_.Put("true");
        return at + 4;
      case 'f':
        out_.Put("false");
        return at + 5;
      case 'n':
        out_.Put("null");
        return at + 4;
      default: {
        if (const char* end = CanonicalNumberEnd(at)) {
          out_.Put(std::string_view(at, static_cast<std::size_t>(end - at)));
          return end;
        }
        const char* p = at;
        double number = detail::ReadCheckedNumber(p, text_.end);
        out_.Commit(WriteJSONNumber(out_.Room(kNumberBufferSize), number));
        return p;
      }
    }
  }

  void OpenObject(const char* at, std::uint32_t container, int depth) {
    Frame frame{true, depth};
    frame.first = members_.size();
    frame.keysBase = keys_.size();
    const char* p = SkipSpace(at + 1);
    std::uint32_t next = container + 1;
    while (*p != '}') {
      Member member{};
      StringScan key = ScanString(p);
      if (key.form == TextForm::kPlain) {
        member.key = std::string_view(p + 1, static_cast<std::size_t>(key.end - p - 2));
        member.plainKey = true;
      } else {
        const char* q = p;
        member.key = keys_.emplace_back(detail::ReadCheckedString(q, text_.end, scratch_));
      }
      member.prefix = Prefix(member.key, member.plainKey);
      p = SkipSpace(SkipSpace(key.end) + 1);  // the colon
      member.value = p;
      member.container = next;
      if (*p == '"') {
        StringScan value = ScanString(p);
        member.textEnd = value.end;
        member.textForm = value.form;
        p = value.end;
      } else {
        p = SkipValue(p, next);
      }
      members_.push_back(member);
      p = SkipSpace(p);
      if (*p == ',') p = SkipSpace(p + 1);
    }
    if (members_.size() == frame.first) return out_.Put("{}");
    const std::vector<std::uint32_t>& order = OrderOf(frame.first);
    frame.orderBase = orders_.size();
    frame.count = order.size();
    orders_.insert(orders_.end(), order.begin(), order.end());
    out_.Put('{');
    frames_.push_back(frame);
  }

  // A key's first eight bytes, big-endian, so that numbers order as the bytes do (zeros past a
  // shorter key). A key that stands in the text is read as one word where eight bytes follow.
  std::uint64_t Prefix(std::string_view key, bool inText) const {
    std::uint64_t x = 0;
    if (inText && text_.end - key.data() >= 8) {
      std::memcpy(&x, key.data(), 8);
      if (key.size() < 8) x &= (std::uint64_t{1} << (8 * key.size())) - 1;
    } else {
      std::memcpy(&x, key.data(), std::min<std::size_t>(key.size(), 8));
    }
    return std::byteswap(x);
  }

  // Finds the order in which the members from `first` on are written: by key, and of equal
  // keys only the last one read. The objects of a listing repeat the same keys in the same
  // order, so the order found for a sequence of keys is kept for the next object with exactly
  // those keys. Returns the order (indexes from `first`), valid until the next call.
  const std::vector<std::uint32_t>& OrderOf(std::size_t first) {
    const Member* members = members_.data() + first;
    std::size_t n = members_.size() - first;
    std::uint64_t h = n;
    for (std::size_t i = 0; i < n; ++i)
      h = (h ^ members[i].prefix ^ members[i].key.size()) * kFnvPrime;
    KnownOrder& known = known_[h % known_.size()];
    if (!known.Holds(members, n)) known.Learn(members, n);
    return known.order;
  }

  // A sequence of keys (each one's first eight bytes as a number, its size, and its bytes past
  // the first eight), and the members to write, in order.
  struct KnownOrder {
    std::vector<std::uint64_t> prefixes;
    std::vector<std::size_t> sizes;
    std::vector<std::string> tails;
    std::vector<std::uint32_t> order;

    bool Holds(const Member* members, std::size_t n) const {
      if (prefixes.size() != n) return false;
      for (std::size_t i = 0; i < n; ++i) {
        std::string_view key = members[i].key;
        if (prefixes[i] != members[i].prefix || sizes[i] != key.size()) return false;
        if (key.size() > 8 && key.substr(8) != tails[i]) return false;
      }
      return true;
    }

    void Learn(const Member* members, std::size_t n) {
      prefixes.resize(n);
      sizes.resize(n);
      tails.resize(n);
      order.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::string_view key = members[i].key;
        prefixes[i] = members[i].prefix;
        sizes[i] = key.size();
        tails[i] = key.size() > 8 ? key.substr(8) : std::string_view();
        order[i] = static_cast<std::uint32_t>(i);
      }
      std::stable_sort(order.begin(), order.end(), [members](std::uint32_t a, std::uint32_t b) {
        if (members[a].prefix != members[b].prefix) return members[a].prefix < members[b].prefix;
        return members[a].key < members[b].key;
      });
      std::size_t kept = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n && members[order[i]].key == members[order[i + 1]].key) continue;
        order[kept++] = order[i];
      }
      order.resize(kept);
    }
  };

  void NextMember(Frame& frame) {
    if (frame.index == frame.count) {
      Close('}', frame.depth);
      members_.resize(frame.first);
      orders_.resize(frame.orderBase);
      keys_.resize(frame.keysBase);
      frames_.pop_back();
      return;
    }
    const Member& member = members_[frame.first + orders_[frame.orderBase + frame.index]];
    int depth = frame.depth + 1;
    if (member.plainKey && member.key.size() < kShortKey) {
      PlainMemberHead(frame.index++, depth, member.key);
    } else {
      Separate(frame.index++, depth);
      if (member.plainKey) {
        out_.Put(std::string_view(member.key.data() - 1, member.key.size() + 2));
      } else {
        WriteText(out_, member.key);
      }
      out_.Put(": ");
    }
    if (member.textEnd != nullptr)
      return WriteString(member.value, {member.textEnd, member.textForm});
    Begin(member.value, member.container, depth);  // may move the frames
  }

  void OpenArray(const char* at, std::uint32_t container, int depth) {
    const char* p = SkipSpace(at + 1);
    if (*p == ']') return out_.Put("[]");
    const ContainerSpan& span = text_.spans[container];
    if (twoThreads_ && text_.start + span.close - at >= std::ptrdiff_t{detail::kPieceBytes}) {
      twoThreads_ = false;
      return WriteLargeArray(p, container + 1, depth);
    }
    out_.Put('[');
    Frame frame{false, depth};
    frame.p = p;
    frame.container = container + 1;
    frames_.push_back(frame);
  }

  void NextElement(Frame& frame) {
    if (*frame.p == ']') {
      Close(']', frame.depth);
      frames_.pop_back();
      return;
    }
    const char* at = frame.p;
    std::uint32_t container = frame.container;
    int depth = frame.depth + 1;
    Separate(frame.index++, depth);
    if (*at == '{' || *at == '[') {
      frame.p = After(SkipValue(at, frame.container));
      Begin(at, container, depth);  // moves the frames
    } else {
      frame.p = After(Begin(at, container, depth));
    }
  }

  // Past the space, and a comma and its space, after a member or element.
  const char* After(const char* p) const {
    p = SkipSpace(p);
    return *p == ',' ? SkipSpace(p + 1) : p;
  }

  // Writes a large array, its first element at p, with two threads (see below).
  void WriteLargeArray(const char* p, std::uint32_t container, int depth);

  // A member's line up to its value in one go, for a plain key (which stands in the text
  // between its quotes) that is short: the comma after the member before, the line break and
  // indentation, the key with its quotes, and ": ".
  static constexpr std::size_t kShortKey = 4096;
  void PlainMemberHead(std::uint32_t index, int depth, std::string_view key) {
    std::size_t indent = 2 * static_cast<std::size_t>(depth);
    char* to = out_.Room(1 + 1 + indent + 8 + key.size() + 4);
    if (index > 0) *to++ = ',';
    *to = '\n';
    constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
    for (std::size_t i = 1; i < 1 + indent; i += 8) std::memcpy(to + i, &kSpaces, 8);
    to += 1 + indent;
    Buffer::Copy(to, key.data() - 1, key.size() + 2);
    to += key.size() + 2;
    std::memcpy(to, ": ", 2);
    out_.Commit(to + 2);
  }

  // Where the number at `at` ends when the number writer would write it exactly as it stands,
  // else null. That holds for an integer of at most 15 digits, and for a decimal fraction of at
  // most 15 significant digits, no final zero and no exponent, of magnitude 1e-6 or more: its
  // digits are the shortest that read back as its double (15 significant decimal digits always
  // do, and two such fractions never read as the same double), written in the plain form.
  const char* CanonicalNumberEnd(const char* at) const {
    const char* p = at + (*at == '-');
    const char* whole = p;
    while (p < text_.end && IsDigit(*p)) ++p;
    std::ptrdiff_t wholeDigits = p - whole;
    bool zero = *whole == '0';  // the whole part is "0" (the check allows no other leading zero)
    if (p == text_.end || (*p != '.' && *p != 'e' && *p != 'E')) {
      return wholeDigits <= 15 ? p : nullptr;
    }
    if (*p != '.') return nullptr;
    const char* fraction = ++p;
    while (p < text_.end && IsDigit(*p)) ++p;
    if (p < text_.end && (*p == 'e' || *p == 'E')) return nullptr;
    if (p[-1] == '0') return nullptr;
    std::ptrdiff_t significant = wholeDigits + (p - fraction);
    if (zero) {
      const char* first = fraction;
      while (*first == '0') ++first;
      if (first - fraction >= 6) return nullptr;  // below 1e-6: the exponent form
      significant = p - first;
    }
    return significant <= 15 ? p : nullptr;
  }

  // Before a member or element: the comma after the one before, and its line.
  void Separate(std::uint32_t index, int depth) {
    if (index > 0) out_.Put(',');
    NewLine(out_, depth);
  }
  void Close(char bracket, int depth) {
    NewLine(out_, depth);
    out_.Put(bracket);
  }

  const char* SkipSpace(const char* p) const {
    while (p < text_.end && IsSpace(*p)) ++p;
    return p;
  }

  // Past the value at p; a container is spans[container], and container moves past every
  // container inside the value.
  const char* SkipValue(const char* p, std::uint32_t& container) const {
    if (*p == '{' || *p == '[') {
      const ContainerSpan& span = text_.spans[container];
      container = span.next;
      return text_.start + span.close + 1;
    }
    if (*p == '"') return SkipString(p);
    while (p < text_.end && !IsSpace(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
    return p;
  }

  const char* SkipString(const char* at) const {
    auto* p = reinterpret_cast<const unsigned char*>(at + 1);
    auto* end = reinterpret_cast<const unsigned char*>(text_.end);
    for (;;) {
      p = scan::SkipWords(
          p, end, [](std::uint64_t x) { return scan::Equal(x, '"') | scan::Equal(x, '\\'); });
      while (*p != '"' && *p != '\\') ++p;
      if (*p == '"') return reinterpret_cast<const char*>(p + 1);
      p += 2;  // an escape: what follows the backslash is never a quote that ends the string
    }
  }

  // The end of the string at `at` (past its closing quote), and its form.
  struct StringScan {
    const char* end;
    TextForm form;
  };
  StringScan ScanString(const char* at) const {
    auto* p = reinterpret_cast<const unsigned char*>(at + 1);
    auto* end = reinterpret_cast<const unsigned char*>(text_.end);
    // '"' and '&' differ only in the bit 0x04, '<' and '>' only in 0x02: one test each.
    p = scan::SkipWords(p, end, [](std::uint64_t x) {
      return scan::Equal(x | scan::kOnes * 0x04, '&') | scan::Equal(x | scan::kOnes * 0x02, '>') |
             scan::Equal(x, '\\') | scan::NonASCII(x);
    });
    while (*p != '"' && *p != '\\' && *p != '<' && *p != '>' && *p != '&' && *p < 0x80) ++p;
    if (*p == '"') return {reinterpret_cast<const char*>(p + 1), TextForm::kPlain};
    p = scan::SkipWords(p, end,
                        [](std::uint64_t x) { return scan::Equal(x, '"') | scan::Equal(x, '\\'); });
    while (*p != '"' && *p != '\\') ++p;
    if (*p == '"') return {reinterpret_cast<const char*>(p + 1), TextForm::kUnescaped};
    return {SkipString(reinterpret_cast<const char*>(p) - 1), TextForm::kEscaped};
  }

  // Writes the string at `at` that ScanString found to end at scan.end.
  void WriteString(const char* at, StringScan scan) {
    switch (scan.form) {
      case TextForm::kPlain:
        return out_.Put(std::string_view(at, static_cast<std::size_t>(scan.end - at)));
      case TextForm::kUnescaped:
        return WriteText(out_,
                         std::string_view(at + 1, static_cast<std::size_t>(scan.end - at - 2)),
                         detail::InvalidUTF8::kAsRead);
      case TextForm::kEscaped: {
        const char* p = at;
        return WriteText(out_, detail::ReadCheckedString(p, text_.end, scratch_));
      }
    }
  }

  Buffer& out_;
  const CheckedText& text_;
  bool twoThreads_;
  std::vector<Frame> frames_;
  std::vector<Member> members_;
  std::deque<std::string> keys_;  // keys that differ from the text, where views stay valid
  std::string scratch_;
  // The 64-bit FNV-1a prime mixes the keys' first bytes and sizes; a prime number of slots,
  // so that the modulo uses every bit. A listing has a few object shapes.
  static constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;
  std::array<KnownOrder, 61> known_;
  std::vector<std::uint32_t> orders_;
};

// The elements of a large array, and their writer for each thread (document_output.hpp).
struct Element {
  const char* at;
  std::uint32_t container;
};
struct Elements {
  const CheckedText& text;
  std::vector<Element> list;
  int depth;
};
class ElementWriter {
 public:
  ElementWriter(Buffer& out, const Elements& elements)
      : out_(out), writer_(out, elements.text, false), elements_(elements) {}
  void operator()(std::size_t i) {
    if (i > 0) out_.Put(',');
    NewLine(out_, elements_.depth + 1);
    const Element& element = elements_.list[i];
    writer_.Write(element.at, element.container, elements_.depth + 1);
  }

 private:
  Buffer& out_;
  TextDocumentWriter writer_;
  const Elements& elements_;
};

void TextDocumentWriter::WriteLargeArray(const char* p, std::uint32_t container, int depth) {
  Elements elements{text_, {}, depth};
  while (*p != ']') {
    elements.list.push_back({p, container});
    p = SkipSpace(SkipValue(p, container));
    if (*p == ',') p = SkipSpace(p + 1);
  }
  out_.Put('[');
  detail::WriteElements<ElementWriter>(out_, elements.list.size(), true, elements);
  Close(']', depth);
}

}  // namespace

TextCheck::TextCheck() : check_(std::make_unique<detail::ArrivingCheck>()) {}
TextCheck::~TextCheck() = default;

std::expected<bool, std::string> WriteDocumentOfText(const Writer& out, std::string_view text,
                                                     const Context* context, TextCheck* made) {
  std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || text[first] != '{') return false;
  std::vector<ContainerSpan> spans;
  std::optional<bool> wellFormed;
  if (made != nullptr) wellFormed = made->check_->Result(spans);
  if (!wellFormed) wellFormed = detail::CheckSpans(text, spans);
  if (!*wellFormed) return false;
  CheckedText checked{text.data(), text.data() + text.size(), spans};
  Buffer buffer(&out, context);
  try {
    TextDocumentWriter writer(buffer, checked, detail::TwoCores());
    writer.Write(text.data() + first, 0, 0);
    buffer.Put('\n');
    buffer.Finish();
  } catch (const Buffer::Stopped&) {
    return std::unexpected(buffer.TakeError());
  }
  return true;
}

}  // namespace tarvaneapi
