// The document form of a JSON text written straight from the text: after one check that notes
// where the containers close that an object steps over (json_read.hpp: Spans), each object's
// members are found and put in key order, and every value is read and written as the reader and
// the value writer would, without building values. The writing, its layout and its sharing of a
// large array with a second thread are the document writer's (document_writer.hpp); this file
// is its source of values. Besides the text, the memory it takes grows with the nesting and with
// the spans, not with the number of values.
//
// A second thread that shares a large array reads the text and its index, which stay unchanged
// and in place until WriteDocumentOfText returns, with a TextSource of its own. It has ended by
// the time the call returns or throws; a failure of it (std::bad_alloc) is thrown again on the
// calling thread, and the tool's main makes it the run's one error line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "byte_scan.hpp"
#include "document_writer.hpp"
#include "json_read.hpp"
#include "key_order.hpp"
#include "number_format.hpp"
#include "tarvaneapi/json.hpp"

namespace tarvaneapi {
namespace {

using detail::Buffer;
using detail::IsDigit;
using detail::IsSpace;
using detail::Spans;
using detail::WriteText;

// A checked text and what its check noted.
struct CheckedText {
  const char* start;
  const char* end;
  const detail::TextIndex& index;
  std::uint32_t Span(std::uint32_t i) const { return index.spans[i]; }
};

// How a string of the text is written: plain (no escape, no byte of 0x80 and above, none of
// "<", ">" and "&") as it stands, its quotes too; unescaped (no backslash) by the text writer
// from its bytes as they stand, an invalid UTF-8 byte becoming U+FFFD as the reader makes it;
// escaped, only after reading it as the reader does.
enum class TextForm : std::uint8_t { kPlain, kUnescaped, kEscaped };

// Where the writing of a value ended: past the value, and the first span past it.
struct Ended {
  const char* p;
  std::uint32_t span;
};

// The values of a checked text for the document writer (document_writer.hpp).
class TextSource {
 public:
  using Input = CheckedText;
  using End = Ended;
  // A value at `at`; `span` is the first span at or after it, or, for a container whose
  // closing is known, past it (`close`). A text value whose end and form are known has them.
  struct Node {
    const char* at;
    std::uint32_t span;
    const char* close = nullptr;
    const char* textEnd = nullptr;
    TextForm textForm = TextForm::kPlain;
  };
  // An array's next element (or its closing bracket) is at p, and the first span at or after
  // it is `span`; `close` is where the array closes, when known. A block of its elements ends
  // at `stop`.
  struct ArrayAt {
    const char* p;
    std::uint32_t span;
    const char* close;
    const char* stop;  // null for the whole array
  };
  // An object's members, as read: up to kManyMembers of them in members_ from `members` on,
  // their keys that differ from the text in keys_ from `keys` on, written in the order orders_
  // holds from `orders` on; of an object of more members (`many`), all of them in compact_
  // from `compact` on, put in order there, their keys that differ from the text in readKeys_
  // from `readKeys` on. `end` is where the object ends.
  struct ObjectAt {
    std::size_t members, keys, orders;
    std::size_t compact, readKeys;
    bool many;
    Ended end;
  };
  // The blocks of a large array: they start at its element `first` and at each marked one,
  // and the last one ends where the array closes.
  struct Blocks {
    const char* first;
    std::uint32_t firstSpan;
    const detail::ElementMark* marks;  // the starts of blocks 1 and on
    std::size_t n;
    const char* close;
  };
  using Member = detail::MemberToWrite<Node>;
  // A large array's blocks start at the marked elements of its level (json_read.hpp), so only
  // an array inside fewer containers than that, and whose closing is known, is split.
  static constexpr int kSplitLevels = detail::kMarkedLevels;

  explicit TextSource(const CheckedText& text) : text_(text) {}

  static detail::Shape ShapeOf(const Node& node) {
    switch (*node.at) {
      case '{':
        return detail::Shape::kObject;
      case '[':
        return detail::Shape::kArray;
      default:
        return detail::Shape::kScalar;
    }
  }

  [[gnu::always_inline]] Ended Scalar(Buffer& out, const Node& node) {
    const char* at = node.at;
    switch (*at) {
      case '"': {
        StringScan scan =
            node.textEnd != nullptr ? StringScan{node.textEnd, node.textForm} : ScanString(at);
        WriteString(out, at, scan);
        return {scan.end, node.span};
      }
      case 't':
        out.Put("true");
        return {at + 4, node.span};
      case 'f':
        out.Put("false");
        return {at + 5, node.span};
      case 'n':
        out.Put("null");
        return {at + 4, node.span};
      default: {
        if (const char* end = CanonicalNumberEnd(at)) {
          out.Put(std::string_view(at, static_cast<std::size_t>(end - at)));
          return {end, node.span};
        }
        const char* p = at;
        double number = detail::ReadCheckedNumber(p, text_.end);
        out.Commit(WriteJSONNumber(out.Room(kNumberBufferSize), number));
        return {p, node.span};
      }
    }
  }

  bool OpenArray(const Node& node, ArrayAt& at) const {
    at = {SkipSpace(node.at + 1), node.span, node.close, nullptr};
    return *at.p != ']';
  }
  static bool AtEnd(const ArrayAt& at) { return at.p == at.stop || *at.p == ']'; }
  static Node Element(const ArrayAt& at) { return {at.p, at.span}; }
  void Next(ArrayAt& at, Ended element) const {
    at.p = After(element.p);
    at.span = element.span;
  }
  static Ended CloseArray(const ArrayAt& at) { return {at.p + 1, at.span}; }

  // Finds the members of the object at node.at and the order they are written in.
  [[gnu::always_inline]] std::size_t OpenObject(const Node& node, ObjectAt& object) {
    object = {members_.size(), keys_.size(), orders_.size(), 0, 0, false, {}};
    const char* p = SkipSpace(node.at + 1);
    if (*p == '}') {
      object.end = {p + 1, node.span};
      return 0;
    }
    return ReadMembers(p, node.span, object);
  }

  [[gnu::always_inline]] Ended CloseObject(const ObjectAt& object) {
    if (object.many) {
      compact_.resize(object.compact);
      readKeys_.resize(object.readKeys);
      readKeyBytes_.resize(object.readKeys == 0 ? 0 : readKeys_.back().end);
    } else {
      members_.resize(object.members);
      orders_.resize(object.orders);
      if (keys_.size() != object.keys) keys_.resize(object.keys);
    }
    return object.end;
  }

  // The members of a non-empty object from p, its first key, on; `span` is the first span at or
  // after the object.
  std::size_t ReadMembers(const char* p, std::uint32_t span, ObjectAt& object) {
    while (*p != '}') {
      ReadMember member{};
      member.keyAt = static_cast<std::uint32_t>(p - text_.start);
      StringScan key = ScanString(p);
      const char* afterKey = SkipSpace(SkipSpace(key.end) + 1);  // past the colon
      std::uint32_t valueSpan = Spans::kNone;
      const char* valueEnd;
      if (*afterKey == '"') {
        StringScan value = ScanString(afterKey);
        member.textEnd = value.end;
        member.textForm = value.form;
        valueEnd = value.end;
      } else {
        valueEnd = SkipValue(afterKey, span, valueSpan);
      }
      if (!object.many && members_.size() - object.members == kManyMembers) ToCompact(object);
      if (object.many) {
        std::uint32_t keyAt = member.keyAt;
        if (key.form != TextForm::kPlain) {
          const char* q = p;
          keyAt = ReadKey(keyAt, detail::ReadCheckedString(q, text_.end, scratch_));
        }
        compact_.push_back({keyAt, valueSpan});
      } else {
        if (key.form == TextForm::kPlain) {
          member.key = std::string_view(p + 1, static_cast<std::size_t>(key.end - p - 2));
          member.plainKey = true;
        } else {
          const char* q = p;
          member.key = keys_.emplace_back(detail::ReadCheckedString(q, text_.end, scratch_));
        }
        member.prefix = Prefix(member.key, member.plainKey);
        member.value = afterKey;
        member.span = valueSpan;
        members_.push_back(member);
      }
      p = After(valueEnd);
    }
    object.end = {p + 1, span};
    if (object.many) {
      detail::OrderKeys(compact_, object.compact, [this](const Compact& a, const Compact& b) {
        return KeyOf(a.key).compare(KeyOf(b.key));
      });
      return compact_.size() - object.compact;
    }
    const ReadMember* members = members_.data() + object.members;
    const std::vector<std::uint32_t>& order =
        known_
            .Find(
                static_cast<std::uint32_t>(members_.size() - object.members),
                [members](std::uint32_t i) {
                  return KeyId{members[i].prefix, members[i].key};
                },
                [members](std::uint32_t i) { return members[i].key; })
            .indexes;
    orders_.insert(orders_.end(), order.begin(), order.end());
    return order.size();
  }

  // The member to write at `index`.
  Member MemberAt(const ObjectAt& object, std::uint32_t index) {
    if (object.many) {
      const Compact member = compact_[object.compact + index];
      bool plain = (member.key & kNotPlain) == 0;
      const char* at = text_.start + (plain ? member.key : readKeys_[member.key & ~kNotPlain].at);
      const char* keyEnd = SkipString(at);
      detail::Key written =
          plain ? detail::Key{std::string_view(at, static_cast<std::size_t>(keyEnd - at)), true}
                : detail::Key{KeyOf(member.key)};
      return {written, NodeOf(SkipSpace(SkipSpace(keyEnd) + 1), member.span)};
    }
    const ReadMember& member = members_[object.members + orders_[object.orders + index]];
    detail::Key key{member.key};
    if (member.plainKey) key = {{member.key.data() - 1, member.key.size() + 2}, true};
    if (member.textEnd != nullptr) {
      return {key, {member.value, 0, nullptr, member.textEnd, member.textForm}};
    }
    return {key, NodeOf(member.value, member.span)};
  }

  std::size_t SplitBlocks(ArrayAt& at, int depth, Blocks& blocks, std::size_t) const {
    if (at.close == nullptr) return 0;
    const std::vector<detail::ElementMark>& marks =
        text_.index.marks[static_cast<std::size_t>(depth)];
    auto offset = [this](const char* q) { return static_cast<std::uint32_t>(q - text_.start); };
    auto before = [](const detail::ElementMark& mark, std::uint32_t p) { return mark.at < p; };
    auto from = std::lower_bound(marks.begin(), marks.end(), offset(at.p) + 1, before);
    auto to = std::lower_bound(from, marks.end(), offset(at.close), before);
    blocks = {at.p, at.span, marks.data() + (from - marks.begin()),
              static_cast<std::size_t>(to - from) + 1, at.close};
    if (blocks.n >= 2) at.p = at.close;
    return blocks.n;
  }
  ArrayAt Block(const Blocks& blocks, std::size_t k) const {
    const char* stop = k + 1 < blocks.n ? text_.start + blocks.marks[k].at : blocks.close;
    if (k == 0) return {blocks.first, blocks.firstSpan, nullptr, stop};
    return {text_.start + blocks.marks[k - 1].at, blocks.marks[k - 1].span, nullptr, stop};
  }

 private:
  // A member of a small object being written: its key as the reader keeps it (and its first
  // eight bytes as a number that orders as they do), and its value; for a text value, where it
  // ends and its form (see ScanString); for a non-empty container, its span.
  struct ReadMember {
    std::string_view key;
    std::uint64_t prefix;
    const char* value;
    const char* textEnd;
    std::uint32_t span;
    std::uint32_t keyAt;  // the offset of the key's opening quote
    bool plainKey;
    TextForm textForm;
  };
  // A member of an object with many members, in 8 bytes: its plain key's opening quote (or,
  // with the top bit set, its key's index in readKeys_) and the span of its value, if a
  // non-empty container.
  struct Compact {
    std::uint32_t key;
    std::uint32_t span;
  };
  static constexpr std::uint32_t kNotPlain = std::uint32_t{1} << 31;
  // Objects of more members than this keep them as Compact ones.
  static constexpr std::size_t kManyMembers = 32;

  // A member's value at `at`: a non-empty container is spans[span].
  Node NodeOf(const char* at, std::uint32_t span) const {
    if (span == Spans::kNone) return {at, 0};
    return {at, span + 1, text_.start + text_.Span(span)};
  }

  // Past the space, and a comma and its space, after a member or element.
  const char* After(const char* p) const {
    p = SkipSpace(p);
    return *p == ',' ? SkipSpace(p + 1) : p;
  }

  // Past the empty container whose opening bracket is at p, or null when it is not empty.
  const char* EmptyEnd(const char* p) const {
    const char* q = SkipSpace(p + 1);
    return *q == '}' || *q == ']' ? q + 1 : nullptr;
  }

  // The members read so far become Compact ones.
  void ToCompact(ObjectAt& object) {
    object.many = true;
    object.compact = compact_.size();
    object.readKeys = readKeys_.size();
    for (std::size_t i = object.members; i < members_.size(); ++i) {
      const ReadMember& member = members_[i];
      compact_.push_back(
          {member.plainKey ? member.keyAt : ReadKey(member.keyAt, member.key), member.span});
    }
    members_.resize(object.members);
    keys_.resize(object.keys);
  }

  // Keeps the key that differs from the text whose opening quote is at `keyAt`, as read, for an
  // object of many members; returns the Compact member's key.
  std::uint32_t ReadKey(std::uint32_t keyAt, std::string_view key) {
    readKeyBytes_.append(key);
    readKeys_.push_back({keyAt, readKeyBytes_.size()});
    return static_cast<std::uint32_t>(readKeys_.size() - 1) | kNotPlain;
  }

  // The key of a Compact member as the reader keeps it.
  std::string_view KeyOf(std::uint32_t key) const {
    if ((key & kNotPlain) == 0) {
      const char* at = text_.start + key + 1;  // a plain key ends at the next quote
      const void* end = std::memchr(at, '"', static_cast<std::size_t>(text_.end - at));
      return {at, static_cast<std::size_t>(static_cast<const char*>(end) - at)};
    }
    std::size_t i = key & ~kNotPlain;
    std::size_t start = i == 0 ? 0 : readKeys_[i - 1].end;
    return std::string_view(readKeyBytes_).substr(start, readKeys_[i].end - start);
  }

  // A key's prefix (key_order.hpp); a key that stands in the text is read as one word where
  // eight bytes follow.
  std::uint64_t Prefix(std::string_view key, bool inText) const {
    if (!inText || text_.end - key.data() < 8) return detail::KeyPrefix(key);
    std::uint64_t x;
    std::memcpy(&x, key.data(), 8);
    if (key.size() < 8) x &= (std::uint64_t{1} << (8 * key.size())) - 1;
    return std::byteswap(x);
  }

  // A key of a small object as its known order tells it apart (key_order.hpp).
  struct KeyId {
    std::uint64_t prefix;
    std::string_view key;
    friend std::uint64_t KeyOrderHash(const KeyId& id) { return id.prefix ^ id.key.size(); }
  };
  struct KnownKey {
    std::uint64_t prefix;
    std::string key;
    explicit KnownKey(const KeyId& id) : prefix(id.prefix), key(id.key) {}
    bool operator==(const KeyId& id) const {
      return prefix == id.prefix && key.size() == id.key.size() &&
             (key.size() <= 8 || std::string_view(key).substr(8) == id.key.substr(8));
    }
  };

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

  const char* SkipSpace(const char* p) const {
    while (p < text_.end && IsSpace(*p)) ++p;
    return p;
  }

  // Past the member's value at p, which is not a text. A non-empty container is spans[span]:
  // `valueSpan` becomes its index, and `span` moves past every span inside it.
  const char* SkipValue(const char* p, std::uint32_t& span, std::uint32_t& valueSpan) const {
    if (*p == '{' || *p == '[') {
      if (const char* end = EmptyEnd(p)) return end;
      valueSpan = span;
      span = text_.index.spans.Next(span);
      return text_.start + text_.Span(valueSpan) + 1;
    }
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
  void WriteString(Buffer& out, const char* at, StringScan scan) {
    switch (scan.form) {
      case TextForm::kPlain:
        return out.Put(std::string_view(at, static_cast<std::size_t>(scan.end - at)));
      case TextForm::kUnescaped:
        return WriteText(out, std::string_view(at + 1, static_cast<std::size_t>(scan.end - at - 2)),
                         detail::InvalidUTF8::kAsRead);
      case TextForm::kEscaped: {
        const char* p = at;
        return WriteText(out, detail::ReadCheckedString(p, text_.end, scratch_));
      }
    }
  }

  const CheckedText& text_;
  std::vector<ReadMember> members_;
  std::deque<std::string> keys_;  // keys that differ from the text, where views stay valid
  std::vector<Compact> compact_;
  // The keys of objects of many members that differ from the text, one after another: each
  // where its key stands in the text and where it ends in readKeyBytes_.
  struct ReadKeyAt {
    std::uint32_t at;
    std::size_t end;
  };
  std::vector<ReadKeyAt> readKeys_;
  std::string readKeyBytes_;
  std::string scratch_;
  detail::KnownKeyOrders<KnownKey> known_;
  std::vector<std::uint32_t> orders_;
};
static_assert(detail::DocumentSource<TextSource>);

}  // namespace

std::expected<bool, std::string> WriteDocumentOfText(const Writer& out, std::string_view text,
                                                     const Context* context) {
  std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || text[first] != '{') return false;
  detail::TextIndex index;
  if (!detail::CheckSpans(text, index)) return false;
  CheckedText checked{text.data(), text.data() + text.size(), index};
  Buffer buffer(&out, context);
  try {
    detail::DocumentWriter<TextSource> writer(buffer, checked, detail::TwoCores());
    writer.WriteDocument({text.data() + first, 0});
    buffer.Finish();
  } catch (const Buffer::Stopped&) {
    return std::unexpected(buffer.TakeError());
  }
  return true;
}

}  // namespace tarvaneapi
