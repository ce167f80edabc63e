// The next page token: a scan of the answer's top-level members where the page is plain, the
// whole read that ReadResponse does where it is not.
#include "tarvaneapi/page_token.hpp"

#include <optional>

#include "answer_body.hpp"
#include "byte_scan.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvaneapi {
namespace {

constexpr std::string_view kTokenKey = "nextPageToken";

// Walks the members of a top-level object in a text known to read as JSON, so that it
// tests no syntax: it only has to find where each string and each container ends.
class MemberScan {
 public:
  explicit MemberScan(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  // The token when the object has exactly one member under the raw key "nextPageToken", its
  // value a text of printable ASCII without escapes, and no key has an escape; nothing in
  // every other case, where only the whole read can tell the value.
  std::optional<std::string_view> PlainToken() {
    SkipSpace();
    if (*p_ != '{') return std::nullopt;
    ++p_;
    SkipSpace();
    std::optional<std::string_view> token;
    while (*p_ != '}') {
      std::optional<std::string_view> key = PlainString();
      if (!key) return std::nullopt;  // an escaped key might read as the token's
      SkipSpace();
      ++p_;  // the colon
      SkipSpace();
      if (*key == kTokenKey) {
        if (token) return std::nullopt;  // a repeated key: the last one counts
        if (*p_ != '"') return std::nullopt;
        token = PlainString();
        if (!token || !Printable(*token)) return std::nullopt;
      } else {
        SkipValue();
      }
      SkipSpace();
      if (*p_ == ',') {
        ++p_;
        SkipSpace();
      }
    }
    return token;
  }

 private:
  static bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  static bool Printable(std::string_view text) {
    for (unsigned char c : text) {
      if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
  }

  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  // Moves p_ to the next quote or backslash.
  void ToQuoteOrEscape() {
    p_ = scan::SkipWords(
        p_, end_, [](std::uint64_t x) { return scan::Equal(x, '"') | scan::Equal(x, '\\'); });
    while (*p_ != '"' && *p_ != '\\') ++p_;
  }

  // The string at p_ (its bytes between the quotes) when it has no escape; p_ then lies past
  // it. Nothing, with p_ anywhere, when it has one.
  std::optional<std::string_view> PlainString() {
    const unsigned char* start = ++p_;
    ToQuoteOrEscape();
    if (*p_ == '\\') return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(start),
                          static_cast<std::size_t>(p_ - start));
    ++p_;
    return text;
  }

  // Moves p_ past the string at p_.
  void SkipString() {
    ++p_;
    for (;;) {
      ToQuoteOrEscape();
      if (*p_ == '"') break;
      p_ += 2;  // the backslash and the byte it escapes (of a \u escape, the rest is plain)
    }
    ++p_;
  }

  // Moves p_ past the value at p_.
  void SkipValue() {
    if (*p_ == '"') return SkipString();
    if (*p_ != '{' && *p_ != '[') {
      // A number or a literal: it ends at white space, a comma or a closing bracket.
      while (p_ < end_ && !IsSpace(*p_) && *p_ != ',' && *p_ != '}' && *p_ != ']') ++p_;
      return;
    }
    std::size_t depth = 0;
    for (;;) {
      p_ = scan::SkipWords(p_, end_, [](std::uint64_t x) {
        return scan::Equal(x, '"') | scan::Equal(x, '{') | scan::Equal(x, '}') |
               scan::Equal(x, '[') | scan::Equal(x, ']');
      });
      switch (*p_) {
        case '"':
          SkipString();
          continue;
        case '{':
        case '[':
          ++depth;
          break;
        case '}':
        case ']':
          if (--depth == 0) {
            ++p_;
            return;
          }
          break;
        default:
          break;
      }
      ++p_;
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

std::string NextPageToken(std::string_view body) {
  // Not IsWellFormed alone: a number beyond the double range makes the whole read fail, and
  // the page then reads as {"body": <the text>}, which has no token.
  if (detail::ReadsWhole(body)) {
    if (auto token = MemberScan(body).PlainToken()) return std::string(*token);
  }
  return Str(detail::AnswerBody(body), kTokenKey);
}

}  // namespace tarvaneapi
