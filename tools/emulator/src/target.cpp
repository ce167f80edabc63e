/*
 * Cuts a request target at its first "?" into path and query, cuts those at "/" and "&", and only
 * then resolves the escapes, so that an escaped separator stays inside its segment or value.
 * ParseTarget gives either a whole Target or an error, and QueryValue searches the decoded pairs
 * in their order.
 */
#include "target.hpp"

namespace tarvane::emulator {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves %XX escapes, and "+" as a space in query parts.
std::optional<std::string> Decode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two characters must follow: "%4" has size 2 and fails at 0 + 2 >= 2, while "%41" passes
      // and gives 4 * 16 + 1 = 65, an "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    // Without a separator, substr to npos takes the rest: an empty text gives one empty part, and
    // "a/" gives "a" and "".
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<Target, std::string> ParseTarget(std::string_view target) {
  std::size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  if (!path.starts_with('/')) return std::unexpected("the path must begin with /");
  Target result;
  for (std::string_view segment : Split(path.substr(1), '/')) {
    auto decoded = Decode(segment, false);
    if (!decoded) return std::unexpected("malformed escape in the path");
    result.segments.push_back(std::move(*decoded));
  }
  if (mark == std::string_view::npos) return result;
  for (std::string_view part : Split(target.substr(mark + 1), '&')) {
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    auto name = Decode(part.substr(0, eq), true);
    // A parameter without "=" gets an empty value; its name is then the whole part, as eq is npos.
    auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                              : Decode(part.substr(eq + 1), true);
    if (!name || !value) return std::unexpected("malformed escape in the query");
    result.query.emplace_back(std::move(*name), std::move(*value));
  }
  return result;
}

std::optional<std::string> QueryValue(const Target& target, std::string_view name) {
  for (const auto& [key, value] : target.query)
    if (key == name) return value;
  return std::nullopt;
}

}  // namespace tarvane::emulator
