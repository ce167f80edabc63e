// The next page token: the top-level members that the check of the whole text notes, where the
// page is plain; the whole read that ReadResponse does, where it is not.
#include "tarvaneapi/page_token.hpp"

#include <optional>
#include <vector>

#include "answer_body.hpp"
#include "json_read.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvaneapi {
namespace {

constexpr std::string_view kTokenKey = "nextPageToken";

// The token of a text that reads as JSON, given its top-level members: found when the text is
// an object with exactly one member under the raw key "nextPageToken", whose value is a text
// of printable ASCII without escapes, and no key has an escape (which might make it read as
// that key). Nothing in every other case, where only the whole read can tell.
std::optional<std::string_view> PlainToken(std::string_view text,
                                           const std::vector<detail::RawMember>& members) {
  std::size_t start = 0;
  while (detail::IsSpace(text[start])) ++start;
  if (text[start] != '{') return std::nullopt;
  const detail::RawMember* found = nullptr;
  for (const auto& member : members) {
    if (member.key.find('\\') != std::string_view::npos) return std::nullopt;
    if (member.key != kTokenKey) continue;
    if (found != nullptr) return std::nullopt;  // of repeated keys the last one counts
    found = &member;
  }
  if (found == nullptr || text[found->value] != '"') return std::nullopt;
  std::size_t first = found->value + 1;
  std::size_t end = first;
  // The text is well-formed: its closing quote lies ahead.
  for (; text[end] != '"'; ++end) {
    unsigned char c = static_cast<unsigned char>(text[end]);
    if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
  }
  return text.substr(first, end - first);
}

}  // namespace

std::string NextPageToken(std::string_view body) {
  // Not IsWellFormed alone: a number beyond the double range makes the whole read fail, and
  // the page then reads as {"body": <the text>}, which has no token.
  std::vector<detail::RawMember> members;
  if (detail::ReadsWhole(body, members)) {
    if (auto token = PlainToken(body, members)) return std::string(*token);
  }
  return Str(detail::AnswerBody(body), kTokenKey);
}

}  // namespace tarvaneapi
