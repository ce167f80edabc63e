// Reading JSON text: the well-formedness check over the whole text, then an iterative builder
// that turns the checked text into values. Neither step recurses, so nesting depth costs heap,
// not stack.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "byte_scan.hpp"
#include "tarvaneapi/value.hpp"
#include "utf8.hpp"

namespace tarvaneapi {
namespace {

constexpr int kMaxDepth = 10000;

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int hexDigit(unsigned char c) {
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

// The well-formedness check. Nesting is tracked with one bit per level (set for objects).
class Checker {
 public:
  explicit Checker(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool Run() {
    enum class Next { Value, Key, After };
    Next next = Next::Value;
    skipSpace();
    for (;;) {
      switch (next) {
        case Next::Value:
          if (p_ == end_) return false;
          switch (*p_) {
            case '{':
            case '[': {
              if (depth_ == kMaxDepth) return false;
              bool object = *p_ == '{';
              setLevel(object);
              ++p_;
              skipSpace();
              if (p_ < end_ && *p_ == (object ? '}' : ']')) {
                ++p_;
                --depth_;
                next = Next::After;
              } else {
                next = object ? Next::Key : Next::Value;
              }
              continue;
            }
            case '"':
              if (!string()) return false;
              break;
            case 't':
              if (!literal("true")) return false;
              break;
            case 'f':
              if (!literal("false")) return false;
              break;
            case 'n':
              if (!literal("null")) return false;
              break;
            default:
              if (!number()) return false;
          }
          next = Next::After;
          continue;
        case Next::Key:
          if (p_ == end_ || *p_ != '"' || !string()) return false;
          skipSpace();
          if (p_ == end_ || *p_ != ':') return false;
          ++p_;
          skipSpace();
          next = Next::Value;
          continue;
        case Next::After:
          skipSpace();
          if (depth_ == 0) return p_ == end_;
          if (p_ == end_) return false;
          bool object = inObject();
          if (*p_ == ',') {
            ++p_;
            skipSpace();
            next = object ? Next::Key : Next::Value;
          } else if (*p_ == (object ? '}' : ']')) {
            ++p_;
            --depth_;
          } else {
            return false;
          }
          continue;
      }
    }
  }

 private:
  void skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
  }

  void setLevel(bool object) {
    std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    if (object) {
      levels_[depth_ / 64] |= bit;
    } else {
      levels_[depth_ / 64] &= ~bit;
    }
    ++depth_;
  }
  bool inObject() const { return (levels_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool string() {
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
      if (p_ == end_) return false;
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
            if (hexDigit(*p_++) < 0) return false;
          }
          break;
        default:
          return false;
      }
    }
  }

  bool digits() {
    const unsigned char* start = p_;
    while (p_ < end_ && isDigit(*p_)) ++p_;
    return p_ != start;
  }

  bool number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  int depth_ = 0;
  std::array<std::uint64_t, (kMaxDepth + 63) / 64> levels_{};
};

// Whether a number that the standard conversion found out of range lies beyond the largest
// double (rather than below the smallest one, which reads as zero). The decimal exponent of the
// first significant digit decides: only a magnitude of 1 or more can overflow.
bool beyondLargest(const char* p, const char* end) {
  if (*p == '-') ++p;
  long magnitude = 0;
  bool significant = false;
  if (*p != '0') {
    significant = true;
    while (p < end && isDigit(*p)) ++p, ++magnitude;
    magnitude -= 1;
  } else {
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && isDigit(*p)) {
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

// Builds values from a text that passed the check, so it can skip every syntax test. Open
// containers keep their elements on shared stacks until they close.
class Builder {
 public:
  explicit Builder(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::expected<Value, std::string> Run() {
    skipSpace();
    for (;;) {
      Value v;
      switch (*p_) {
        case '{':
          ++p_;
          skipSpace();
          if (*p_ == '}') {
            ++p_;
            v = Object();
            break;
          }
          frames_.push_back({values_.size(), true});
          key();
          continue;
        case '[':
          ++p_;
          skipSpace();
          if (*p_ == ']') {
            ++p_;
            v = Array();
            break;
          }
          frames_.push_back({values_.size(), false});
          continue;
        case '"':
          v = string();
          break;
        case 't':
          p_ += 4;
          v = true;
          break;
        case 'f':
          p_ += 5;
          v = false;
          break;
        case 'n':
          p_ += 4;
          break;
        default: {
          auto n = number();
          if (!n) return std::unexpected(std::move(n.error()));
          v = *n;
        }
      }
      // Place the value; every container that ends here becomes the value placed next.
      for (;;) {
        if (frames_.empty()) return v;
        values_.push_back(std::move(v));
        skipSpace();
        if (*p_ == ',') {
          ++p_;
          skipSpace();
          if (frames_.back().object) key();
          break;
        }
        ++p_;  // the closing bracket
        v = close();
      }
    }
  }

 private:
  struct Frame {
    std::size_t start;  // index of the first element in values_
    bool object;
  };

  void skipSpace() {
    while (p_ < end_ && isSpace(static_cast<unsigned char>(*p_))) ++p_;
  }

  void key() {
    keys_.push_back(string());
    skipSpace();
    ++p_;  // the colon
    skipSpace();
  }

  Value close() {
    Frame frame = frames_.back();
    frames_.pop_back();
    std::size_t n = values_.size() - frame.start;
    auto first = values_.begin() + static_cast<std::ptrdiff_t>(frame.start);
    if (!frame.object) {
      Array items(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
      values_.erase(first, values_.end());
      return Value(std::move(items));
    }
    std::size_t keyStart = keys_.size() - n;
    // Order the entries by key without moving them; equal keys keep their order, and only the
    // last of them stays.
    order_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) order_[i] = i;
    auto less = [&](std::uint32_t a, std::uint32_t b) {
      return keys_[keyStart + a] < keys_[keyStart + b];
    };
    if (n <= 24) {
      for (std::size_t i = 1; i < n; ++i) {
        std::uint32_t x = order_[i];
        std::size_t j = i;
        for (; j > 0 && less(x, order_[j - 1]); --j) order_[j] = order_[j - 1];
        order_[j] = x;
      }
    } else {
      std::stable_sort(order_.begin(), order_.end(), less);
    }
    std::size_t unique = n;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (keys_[keyStart + order_[i]] == keys_[keyStart + order_[i + 1]]) --unique;
    }
    std::vector<Object::Entry> entries;
    entries.reserve(unique);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t k = order_[i];
      if (i + 1 < n && keys_[keyStart + k] == keys_[keyStart + order_[i + 1]]) continue;
      entries.emplace_back(std::move(keys_[keyStart + k]), std::move(first[k]));
    }
    values_.erase(first, values_.end());
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(keyStart), keys_.end());
    return Value(Object::FromSortedEntries(std::move(entries)));
  }

  // Skips ordinary string bytes: not the quote, the backslash or bytes of 0x80 and above.
  void skipPlain() {
    auto* p = reinterpret_cast<const unsigned char*>(p_);
    p = scan::SkipWords(p, reinterpret_cast<const unsigned char*>(end_), [](std::uint64_t x) {
      return scan::Equal(x, '"') | scan::Equal(x, '\\') | scan::NonASCII(x);
    });
    while (!kClasses.stopBuild[*p]) ++p;
    p_ = reinterpret_cast<const char*>(p);
  }

  std::string string() {
    const char* start = ++p_;
    skipPlain();
    if (*p_ == '"') {
      std::string s(start, p_);
      ++p_;
      return s;
    }
    std::string s;
    s.reserve(static_cast<std::size_t>(p_ - start) + 16);
    s.append(start, p_);
    for (;;) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return s;
      }
      if (c == '\\') {
        escape(s);
      } else if (c >= 0x80) {
        std::size_t len = utf8::SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                               static_cast<std::size_t>(end_ - p_));
        if (len == 0) {
          s.append(utf8::kReplacement);
          ++p_;
        } else {
          s.append(p_, len);
          p_ += len;
        }
      } else {
        const char* run = p_;
        skipPlain();
        s.append(run, p_);
      }
    }
  }

  char32_t hex4(const char* p) {
    char32_t cp = 0;
    for (int i = 0; i < 4; ++i) cp = cp << 4 | static_cast<char32_t>(hexDigit(p[i]));
    return cp;
  }

  void escape(std::string& s) {
    char c = p_[1];
    p_ += 2;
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
    char32_t cp = hex4(p_);
    p_ += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      char32_t low = hex4(p_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        p_ += 6;
        utf8::AppendCodePoint(s, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        return;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone or mismatched surrogate
    utf8::AppendCodePoint(s, cp);
  }

  std::expected<double, std::string> number() {
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    std::uint64_t whole = 0;
    const char* digitsStart = p_;
    while (p_ < end_ && isDigit(static_cast<unsigned char>(*p_)))
      whole = whole * 10 + (*p_++ - '0');
    bool simple = p_ - digitsStart <= 15 && (p_ == end_ || (*p_ != '.' && (*p_ | 0x20) != 'e'));
    if (simple) {
      double d = static_cast<double>(whole);
      return negative ? -d : d;
    }
    while (p_ < end_ && (isDigit(static_cast<unsigned char>(*p_)) || *p_ == '.' || *p_ == 'e' ||
                         *p_ == 'E' || *p_ == '+' || *p_ == '-')) {
      ++p_;
    }
    double d = 0;
    auto [end, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      if (beyondLargest(start, p_)) return std::unexpected("number out of range");
      return negative ? -0.0 : 0.0;
    }
    if (ec != std::errc() || end != p_) return std::unexpected("invalid number");
    return d;
  }

  const char* p_;
  const char* end_;
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<std::string> keys_;
  std::vector<std::uint32_t> order_;
};

}  // namespace

bool IsWellFormed(std::string_view text) {
  return Checker(text).Run();
}

std::expected<Value, std::string> ReadValue(std::string_view text) {
  if (!IsWellFormed(text)) return std::unexpected("malformed JSON text");
  return Builder(text).Run();
}

std::expected<Object, std::string> ReadObject(std::string_view text) {
  if (!IsWellFormed(text)) return std::unexpected("malformed JSON text");
  std::size_t first = text.find_first_not_of(" \t\n\r");
  if (text[first] == 'n') return Object::Absent();
  if (text[first] != '{') return std::unexpected("not a JSON object");
  auto value = Builder(text).Run();
  if (!value) return std::unexpected(std::move(value.error()));
  return std::move(*value).TakeObject();
}

}  // namespace tarvaneapi
