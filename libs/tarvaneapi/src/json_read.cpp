// Reading JSON text: the well-formedness check over the whole text, then an iterative builder
// that turns the checked text into values. Neither step recurses, so nesting depth costs heap,
// not stack.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "arena.hpp"
#include "byte_scan.hpp"
#include "json_read.hpp"
#include "key_order.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvaneapi {
namespace {

using detail::IsDigit;
using detail::IsSpace;

constexpr int kMaxDepth = 10000;

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes that end a run of plain string content: the quote, the backslash, control bytes (only
// in the check) and bytes of 0x80 and above (only in the builder, which must test UTF-8).
struct ByteClasses {
  std::array<bool, 256> stopCheck{};
  std::array<bool, 256> stopBuild{};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      stopCheck[c] = c < 0x20 || c == '"' || c == '\\';
      stopBuild[c] = c == '"' || c == '\\' || c >= 0x80;
    }
  }
};
constexpr ByteClasses kClasses;

bool BeyondLargest(const char* p, const char* end);

// What the check notes besides: nothing; for the builder, the member counts; for writing the
// document straight from the text, the container spans.
enum class Noting { kNothing, kCounts, kSpans };

// The well-formedness check. Nesting is tracked with one bit per level (set for objects). When
// counting, it also notes the number of members of every non-empty container in the order of
// their opening brackets, so that the builder can make each node once at its size, and about
// how many bytes the arena will take. Noting spans, it notes where every non-empty container
// that is a member's value closes, in the same order, and marks elements (json_read.hpp).
// Unless it notes nothing, it finds the numbers beyond the largest double, so that reading a
// checked text cannot fail.
template <Noting N>
class Checker {
 public:
  static constexpr bool Count = N == Noting::kCounts;
  static constexpr bool Spans = N == Noting::kSpans;
  static constexpr bool Range = N != Noting::kNothing;

  explicit Checker(std::string_view text, std::vector<std::uint32_t>* counts = nullptr,
                   detail::TextIndex* spans = nullptr)
      : start_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(start_),
        end_(p_ + text.size()),
        counts_(counts),
        spans_(spans) {}

  // After a counting run: about the bytes of the arena's nodes and texts (more where invalid
  // UTF-8 grows into replacement characters).
  std::size_t ArenaBytes() const { return arenaBytes_; }

  bool Run() {
    Next next = Next::kValue;
    SkipSpace();
    for (;;) {
      switch (next) {
        case Next::kValue:
          if (!CheckValue(next)) return false;
          continue;
        case Next::kKey:
          if (!CheckKey(next)) return false;
          continue;
        case Next::kAfter:
          SkipSpace();
          if (depth_ == 0) return AtEnd();
          if (!CheckAfterMember(next)) return false;
          continue;
      }
    }
  }

 private:
  // What the text must hold next: a value, an object's key, or what follows a member.
  enum class Next { kValue, kKey, kAfter };

  // Whether a byte is there at p_.
  bool Have() const { return p_ < end_; }
  // After the top-level value: only space up to the end.
  bool AtEnd() const { return p_ == end_; }

  // One value; a container with members is only opened, and its first member comes next.
  bool CheckValue(Next& next) {
    if (!Have()) return false;
    switch (*p_) {
      case '{':
      case '[':
        return Open(next);
      case '"': {
        const unsigned char* start = p_;
        if (!CheckString()) return false;
        // At most the size of the text's block unless invalid UTF-8 grows it.
        if constexpr (Count) arenaBytes_ += static_cast<std::size_t>(p_ - start) + 3;
        break;
      }
      case 't':
        if (!Literal("true")) return false;
        break;
      case 'f':
        if (!Literal("false")) return false;
        break;
      case 'n':
        if (!Literal("null")) return false;
        break;
      default:
        if (!Number()) return false;
    }
    next = Next::kAfter;
    return true;
  }

  bool Open(Next& next) {
    if (depth_ == kMaxDepth) return false;
    bool object = *p_ == '{';
    bool memberValue = depth_ > 0 && inObject();
    SetLevel(object);
    ++p_;
    SkipSpace();
    if (Have() && *p_ == (object ? '}' : ']')) {
      ++p_;
      --depth_;
      next = Next::kAfter;
    } else {
      if constexpr (Count) {
        open_.push_back(static_cast<std::uint32_t>(counts_->size()));
        counts_->push_back(1);
      }
      if constexpr (Spans) {
        open_.push_back(memberValue ? spans_->spans.Add() : detail::Spans::kNone);
        if (!object && depth_ <= detail::kMarkedLevels) lastMark_[depth_ - 1] = Offset();
      }
      next = object ? Next::kKey : Next::kValue;
    }
    return true;
  }

  std::uint32_t Offset() const { return static_cast<std::uint32_t>(p_ - start_); }

  // A key and its colon.
  bool CheckKey(Next& next) {
    if (!Have() || *p_ != '"' || !CheckString()) return false;
    SkipSpace();
    if (!Have() || *p_ != ':') return false;
    ++p_;
    SkipSpace();
    next = Next::kValue;
    return true;
  }

  // After a member of an open container: a comma and the next member, or the closing bracket.
  bool CheckAfterMember(Next& next) {
    if (!Have()) return false;
    bool object = inObject();
    if (*p_ == ',') {
      ++p_;
      SkipSpace();
      if constexpr (Count) ++(*counts_)[open_.back()];
      if constexpr (Spans) {
        if (!object && depth_ <= detail::kMarkedLevels) Mark();
      }
      next = object ? Next::kKey : Next::kValue;
      return true;
    }
    if (*p_ != (object ? '}' : ']')) return false;
    if constexpr (Spans) {
      if (open_.back() != detail::Spans::kNone) spans_->spans.Close(open_.back(), Offset());
      open_.pop_back();
    }
    ++p_;
    --depth_;
    if constexpr (Count) {
      std::uint32_t n = (*counts_)[open_.back()];
      arenaBytes_ += object ? detail::ObjectBytes(n) : detail::ArrayBytes(n);
      open_.pop_back();
    }
    return true;
  }

  void SkipSpace() {
    while (Have() && IsSpace(*p_)) ++p_;
  }

  // At an element of an array inside depth_ containers (of at most kMarkedLevels).
  void Mark() {
    std::uint32_t& last = lastMark_[depth_ - 1];
    if (Offset() - last < detail::kMarkBytes) return;
    last = Offset();
    spans_->marks[depth_ - 1].push_back({Offset(), spans_->spans.size()});
  }

  void SetLevel(bool object) {
    std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    if (object) {
      levels_[depth_ / 64] |= bit;
    } else {
      levels_[depth_ / 64] &= ~bit;
    }
    ++depth_;
  }
  bool inObject() const { return (levels_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool CheckString() {
    ++p_;  // the opening quote
    for (;;) {
      p_ = scan::SkipWords(p_, end_, [](std::uint64_t x) {
        return scan::Below(x, 0x20) | scan::Equal(x, '"') | scan::Equal(x, '\\');
      });
      while (p_ < end_ && !kClasses.stopCheck[*p_]) ++p_;
      if (p_ == end_) return false;
      unsigned char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // a control byte
      if (!Have()) return false;
      switch (*p_++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          if (end_ - p_ < 4) return false;
          for (int i = 0; i < 4; ++i) {
            if (HexDigit(*p_++) < 0) return false;
          }
          break;
        default:
          return false;
      }
    }
  }

  bool Digits() {
    const unsigned char* start = p_;
    while (Have() && IsDigit(*p_)) ++p_;
    return p_ != start;
  }

  bool Number() {
    const unsigned char* start = p_;
    if (*p_ == '-') ++p_;
    if (!Have()) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!Digits()) {
      return false;
    }
    std::ptrdiff_t whole = p_ - start;
    if (Have() && *p_ == '.') {
      ++p_;
      if (!Digits()) return false;
    }
    bool exponent = Have() && (*p_ == 'e' || *p_ == 'E');
    if (exponent) {
      ++p_;
      if (Have() && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits()) return false;
    }
    // Only an exponent or more than 300 whole digits can reach beyond the largest double.
    if constexpr (Range) {
      if (exponent || whole > 300) return InRange(start);
    }
    return true;
  }

  bool InRange(const unsigned char* start) const {
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    return ec != std::errc::result_out_of_range || !BeyondLargest(first, last);
  }

  const unsigned char* start_;
  const unsigned char* p_;
  const unsigned char* end_;
  int depth_ = 0;
  std::array<std::uint64_t, (kMaxDepth + 63) / 64> levels_{};
  std::vector<std::uint32_t>* counts_;
  detail::TextIndex* spans_;
  std::array<std::uint32_t, detail::kMarkedLevels> lastMark_{};
  std::vector<std::uint32_t> open_;  // indexes into counts_ or spans_ of the open containers
  std::size_t arenaBytes_ = 0;
};

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Whether a number that the standard conversion found out of range lies beyond the largest
// double (rather than below the smallest one, which reads as zero). The decimal exponent of the
// first significant digit decides: only a magnitude of 1 or more can overflow.
bool BeyondLargest(const char* p, const char* end) {
  if (*p == '-') ++p;
  long magnitude = 0;
  bool significant = false;
  if (*p != '0') {
    significant = true;
    while (p < end && IsDigit(*p)) ++p, ++magnitude;
    magnitude -= 1;
  } else {
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && IsDigit(*p)) {
      if (!significant) {
        --magnitude;
        if (*p != '0') significant = true;
      }
      ++p;
    }
  }
  long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000L);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent >= 0;
}

// Orders the entries of an object node by key (key_order.hpp); of equal keys only the last one
// read stays, and the node shrinks to the entries kept. The entries move once.
class EntrySorter {
 public:
  void Sort(const detail::Arena& arena, detail::NodeHeader* node) {
    std::uint32_t n = node->size;
    if (n < 2) return;
    const std::uint32_t* keys = detail::Keys(node);
    const auto& order =
        known_.Find(n, keys, [&arena, keys](std::uint32_t i) { return arena.Key(keys[i]); });
    if (!order.moves) return;
    std::uint64_t* items = detail::Items(node);
    moving_.clear();
    for (std::uint32_t index : order.indexes) moving_.push_back({items[index], keys[index]});
    node->size = static_cast<std::uint32_t>(moving_.size());  // the keys now follow the values
    std::uint32_t* into = detail::Keys(node);
    for (std::size_t i = 0; i < moving_.size(); ++i) {
      items[i] = moving_[i].item;
      into[i] = moving_[i].key;
    }
  }

 private:
  struct Moving {
    std::uint64_t item;
    std::uint32_t key;
  };

  std::vector<Moving> moving_;
  detail::KnownKeyOrders<std::uint32_t> known_;
};

// Keeps each distinct key once in the arena's key pool: a direct-mapped table from the key's
// first and last bytes to a pooled key, checked in full on every hit.
class KeyInterner {
 public:
  std::uint32_t Intern(detail::Arena& arena, std::string_view key) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::memcpy(&head, key.data(), std::min<std::size_t>(key.size(), 8));
    if (key.size() > 8) std::memcpy(&tail, key.data() + key.size() - 8, 8);
    std::uint64_t h = (head ^ std::rotl(tail, 29) ^ key.size()) * kGoldenRatio;
    std::uint32_t& slot = table_[h >> (64 - kBits)];
    if (slot != 0 && arena.Key(slot - 1) == key) return slot - 1;
    std::uint32_t offset = arena.NewKey(key);
    slot = offset + 1;
    return offset;
  }

 private:
  // 2^64 divided by the golden ratio (Fibonacci hashing): multiplying by it moves every input
  // bit into the top bits, which pick the slot.
  static constexpr std::uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ULL;
  static constexpr int kBits = 10;
  std::array<std::uint32_t, std::size_t{1} << kBits> table_{};
};

// Reading the strings and numbers of a checked text: the builder's and the document writer's
// (detail::ReadCheckedString, ReadCheckedNumber).

// Skips ordinary string bytes: not the quote, the backslash or bytes of 0x80 and above.
inline void SkipPlain(const char*& at, const char* end) {
  auto* p = reinterpret_cast<const unsigned char*>(at);
  p = scan::SkipWords(p, reinterpret_cast<const unsigned char*>(end), [](std::uint64_t x) {
    return scan::Equal(x, '"') | scan::Equal(x, '\\') | scan::NonASCII(x);
  });
  while (!kClasses.stopBuild[*p]) ++p;
  at = reinterpret_cast<const char*>(p);
}

char32_t Hex4(const char* p) {
  char32_t cp = 0;
  for (int i = 0; i < 4; ++i) cp = cp << 4 | static_cast<char32_t>(HexDigit(p[i]));
  return cp;
}

// The escape at p (its backslash), appended to s.
void Escape(const char*& p, const char* end, std::string& s) {
  char c = p[1];
  p += 2;
  switch (c) {
    case 'b':
      s.push_back('\b');
      return;
    case 'f':
      s.push_back('\f');
      return;
    case 'n':
      s.push_back('\n');
      return;
    case 'r':
      s.push_back('\r');
      return;
    case 't':
      s.push_back('\t');
      return;
    case 'u':
      break;
    default:  // the quote, the backslash and "/"
      s.push_back(c);
      return;
  }
  char32_t cp = Hex4(p);
  p += 4;
  if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
    char32_t low = Hex4(p + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      p += 6;
      text::AppendUTF8(s, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
      return;
    }
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone or mismatched surrogate
  text::AppendUTF8(s, cp);
}

// The text of the string whose opening quote is at p: a view of the source when it needs no
// change, otherwise of `scratch`, which the next string reuses. p moves past the closing quote.
inline std::string_view ReadStringAt(const char*& p, const char* end, std::string& scratch) {
  const char* start = ++p;
  for (;;) {
    SkipPlain(p, end);
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      std::string_view text(start, static_cast<std::size_t>(p - start));
      ++p;
      return text;
    }
    if (c == '\\') break;
    std::size_t len = text::SequenceLengthUTF8(reinterpret_cast<const unsigned char*>(p),
                                               static_cast<std::size_t>(end - p));
    if (len == 0) break;
    p += len;
  }
  std::string& s = scratch;
  s.assign(start, p);
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return s;
    }
    if (c == '\\') {
      Escape(p, end, s);
    } else if (c >= 0x80) {
      std::size_t len = text::SequenceLengthUTF8(reinterpret_cast<const unsigned char*>(p),
                                                 static_cast<std::size_t>(end - p));
      if (len == 0) {
        s.append(text::kReplacementCharacter);
        ++p;
      } else {
        s.append(p, len);
        p += len;
      }
    } else {
      const char* run = p;
      SkipPlain(p, end);
      s.append(run, p);
    }
  }
}

// The number at p; p moves past it.
inline std::expected<double, std::string> ReadNumberAt(const char*& p, const char* end) {
  const char* start = p;
  bool negative = *p == '-';
  if (negative) ++p;
  std::uint64_t whole = 0;
  const char* digitsStart = p;
  while (p < end && IsDigit(static_cast<unsigned char>(*p))) whole = whole * 10 + (*p++ - '0');
  std::ptrdiff_t digits = p - digitsStart;
  bool simple = digits <= 15 && (p == end || (*p != '.' && (*p | 0x20) != 'e'));
  if (simple) {
    double d = static_cast<double>(whole);
    return negative ? -d : d;
  }
  // A decimal fraction of at most 15 digits in all and no exponent: both the digits and the
  // power of ten are exact doubles, so one division rounds correctly.
  if (digits <= 15 && *p == '.') {
    const char* fraction = p + 1;
    const char* q = fraction;
    while (q < end && IsDigit(static_cast<unsigned char>(*q))) ++q;
    std::ptrdiff_t places = q - fraction;
    if (digits + places <= 15 && (q == end || (*q | 0x20) != 'e')) {
      for (const char* c = fraction; c < q; ++c) whole = whole * 10 + (*c - '0');
      p = q;
      double d = static_cast<double>(whole) / kPowersOfTen[places];
      return negative ? -d : d;
    }
  }
  while (p < end && (IsDigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == 'e' ||
                     *p == 'E' || *p == '+' || *p == '-')) {
    ++p;
  }
  double d = 0;
  auto [last, ec] = std::from_chars(start, p, d);
  if (ec == std::errc::result_out_of_range) {
    if (BeyondLargest(start, p)) return std::unexpected("number out of range");
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || last != p) return std::unexpected("invalid number");
  return d;
}

// Builds values from a text that passed the check, so it can skip every syntax test.
class Builder {
 public:
  Builder(std::string_view text, const std::vector<std::uint32_t>& counts, detail::Arena& arena,
          const ConsumedFunc& consumed)
      : start_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        count_(counts.data()),
        arena_(arena),
        consumed_(consumed),
        reportAt_(consumed ? kReportStep : SIZE_MAX) {}

  std::expected<std::uint64_t, std::string> Run() {
    std::uint64_t root = detail::word::kNull;
    std::uint64_t* slot = &root;  // where the value read next goes
    SkipSpace();
    for (;;) {
      ReportConsumed();
      switch (ReadInto(slot)) {
        case Step::kOpened:
          continue;
        case Step::kFailed:
          return std::unexpected(std::move(failure_));
        case Step::kRead:
          break;
      }
      slot = NextSlot();
      if (slot == nullptr) return root;
    }
  }

 private:
  enum class Step { kRead, kOpened, kFailed };

  // Tells the caller of the bytes that lie behind every node made so far, every few MiB.
  void ReportConsumed() {
    if (std::size_t at = static_cast<std::size_t>(p_ - start_); at >= reportAt_) {
      consumed_(at);
      reportAt_ = at + kReportStep;
    }
  }

  // Reads the value that goes into *slot. A container with members is opened instead: its
  // node goes into *slot, and slot moves on to the slot of its first member.
  Step ReadInto(std::uint64_t*& slot) {
    switch (*p_) {
      case '{':
      case '[':
        return Open(slot) ? Step::kOpened : Step::kRead;
      case '"':
        *slot = arena_.NewText(ReadString());
        return Step::kRead;
      case 't':
        p_ += 4;
        *slot = detail::word::kTrue;
        return Step::kRead;
      case 'f':
        p_ += 5;
        *slot = detail::word::kFalse;
        return Step::kRead;
      case 'n':
        p_ += 4;
        *slot = detail::word::kNull;
        return Step::kRead;
      default: {
        auto n = Number();
        if (!n) {
          failure_ = std::move(n.error());
          return Step::kFailed;
        }
        *slot = detail::word::FromDouble(*n);
        return Step::kRead;
      }
    }
  }

  // Opens the array or object at p_: false for an empty one, which is then read whole.
  bool Open(std::uint64_t*& slot) {
    bool object = *p_ == '{';
    ++p_;
    SkipSpace();
    if (*p_ == (object ? '}' : ']')) {
      ++p_;
      *slot = object ? detail::word::kEmptyObject : detail::word::kEmptyArray;
      return false;
    }
    if (object) {
      detail::NodeHeader* node = arena_.NewObject(*count_++);
      *slot = detail::word::MakePointer(detail::word::Tag::kObject, node);
      frames_.push_back({node, 0, true});
      slot = ReadKey(frames_.back());
    } else {
      detail::NodeHeader* node = arena_.NewArray(*count_++);
      *slot = detail::word::MakePointer(detail::word::Tag::kArray, node);
      frames_.push_back({node, 1, false});
      slot = detail::Items(node);
    }
    return true;
  }

  // After a value: the next member's slot, or, past the end of every container that closes
  // here, the next member's slot of the one still open; null at the end of the text.
  std::uint64_t* NextSlot() {
    for (;;) {
      if (frames_.empty()) return nullptr;
      SkipSpace();
      Frame& frame = frames_.back();
      if (*p_ == ',') {
        ++p_;
        SkipSpace();
        return frame.object ? ReadKey(frame) : detail::Items(frame.node) + frame.next++;
      }
      ++p_;  // the closing bracket
      if (frame.object) sorter_.Sort(arena_, frame.node);
      frames_.pop_back();
    }
  }

  // The node being filled and the index of its next member.
  struct Frame {
    detail::NodeHeader* node;
    std::uint32_t next;
    bool object;
  };

  void SkipSpace() {
    while (p_ < end_ && IsSpace(static_cast<unsigned char>(*p_))) ++p_;
  }

  // Reads a key and the colon after it; returns the slot of the entry's value.
  std::uint64_t* ReadKey(Frame& frame) {
    std::uint32_t index = frame.next++;
    detail::Keys(frame.node)[index] = interner_.Intern(arena_, ReadString());
    SkipSpace();
    ++p_;  // the colon
    SkipSpace();
    return detail::Items(frame.node) + index;
  }

  std::string_view ReadString() { return ReadStringAt(p_, end_, scratch_); }
  std::expected<double, std::string> Number() { return ReadNumberAt(p_, end_); }

  static constexpr std::size_t kReportStep = 4 << 20;

  const char* start_;
  const char* p_;
  const char* end_;
  const std::uint32_t* count_;  // the size of the next non-empty container
  detail::Arena& arena_;
  const ConsumedFunc& consumed_;
  std::size_t reportAt_;  // the offset at which the bytes consumed are next reported
  std::vector<Frame> frames_;
  std::string scratch_;
  std::string failure_;  // why a number failed to read
  EntrySorter sorter_;
  KeyInterner interner_;
};

// Checks the text, then builds its value in an arena of its own.
std::expected<Value, std::string> ReadWhole(std::string_view text,
                                            const ConsumedFunc& consumed = {}) {
  // Sizes and member counts in an arena take 32 bits.
  if (text.size() > UINT32_MAX) return std::unexpected("JSON text too large");
  std::vector<std::uint32_t> counts;
  Checker<Noting::kCounts> checker(text, &counts);
  if (!checker.Run()) {
    // The counting check also refuses numbers beyond the largest double; the plain check
    // tells that apart from a malformed text.
    return std::unexpected(IsWellFormed(text) ? "number out of range" : "malformed JSON text");
  }
  struct Hold {
    detail::Arena* arena;
    ~Hold() { detail::Release(arena); }
  } hold{detail::Arena::New(checker.ArenaBytes() + 64)};
  detail::Arena* arena = hold.arena;
  auto root = Builder(text, counts, *arena, consumed).Run();
  if (!root) return std::unexpected(std::move(root.error()));
  detail::Retain(arena);
  return detail::Access::MakeValue(*root, arena);
}

}  // namespace

void detail::Spans::NewChunk() {
  chunks_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kMask + 1));
}

std::uint32_t detail::Spans::Next(std::uint32_t i) const {
  // The spans inside span i come right after it: galloping, then halving, finds their end in
  // steps that grow with the logarithm of their number.
  std::uint32_t close = (*this)[i];
  std::uint32_t below = i;  // closes no later than span i
  std::uint32_t step = 1;
  std::uint32_t above = i + 1;
  while (above < size_ && (*this)[above] < close) {
    below = above;
    step *= 2;
    above = size_ - above > step ? above + step : size_;
  }
  while (above - below > 1) {
    std::uint32_t middle = below + (above - below) / 2;
    if ((*this)[middle] < close) {
      below = middle;
    } else {
      above = middle;
    }
  }
  return above;
}

bool detail::CheckSpans(std::string_view text, TextIndex& index) {
  index.clear();
  if (text.size() > UINT32_MAX) return false;
  return Checker<Noting::kSpans>(text, nullptr, &index).Run();
}

std::string_view detail::ReadCheckedString(const char*& p, const char* end, std::string& scratch) {
  return ReadStringAt(p, end, scratch);
}

double detail::ReadCheckedNumber(const char*& p, const char* end) {
  // The check refused every number that could fail to read.
  return ReadNumberAt(p, end).value_or(0);
}

bool IsWellFormed(std::string_view text) {
  return Checker<Noting::kNothing>(text).Run();
}

std::expected<Value, std::string> ReadValue(std::string_view text) {
  return ReadWhole(text);
}

std::expected<Object, std::string> ReadObject(std::string_view text) {
  return detail::ReadObjectConsuming(text, {});
}

std::expected<Object, std::string> detail::ReadObjectConsuming(std::string_view text,
                                                               const ConsumedFunc& consumed) {
  std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos && text[first] != '{' && text[first] != 'n') {
    // Only an object or null can be an Object; anything else still has to be well-formed to
    // tell the two failures apart, but builds nothing.
    if (!IsWellFormed(text)) return std::unexpected("malformed JSON text");
    return std::unexpected("not a JSON object");
  }
  auto value = ReadWhole(text, consumed);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->IsNull()) return Object::Absent();
  return std::move(*value).TakeObject();
}

}  // namespace tarvaneapi
