// The URL escapes: one path segment, and the query of a listing.
#include <algorithm>

#include "tarvaneapi/escape.hpp"

namespace tarvaneapi {
namespace {

bool IsAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The high four bits pick the first digit and the low four the second: a slash, 0x2F, becomes %2F.
void AppendPercent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// The slash is not kept, so one inside a segment becomes %2F and cannot start another segment.
bool KeptInPath(unsigned char c) {
  return IsAlphanumeric(c) ||
         std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// A space is written as a plus, so a plus in the text has to become %2B to stay distinct from it.
void AppendQueryEscaped(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (IsAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      AppendPercent(out, c);
    }
  }
}

}  // namespace

std::string EscapePathSegment(std::string_view text) {
  // A whole "." or ".." would be taken as a dot segment and move the request up the path.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (KeptInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

// Sorts pointers to the entries by key, so the entries themselves are not copied; the values of a
// key keep their order. With b = 2 and a = 1, "x y", the result is a=1&a=x+y&b=2. A key without
// values writes nothing.
std::string EncodeQuery(const Query& query) {
  std::vector<const Query::value_type*> keys;
  for (const auto& entry : query) keys.push_back(&entry);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* entry : keys) {
    for (const auto& value : entry->second) {
      // Every pair writes at least its equals sign, so `out` is empty only before the first pair.
      if (!out.empty()) out.push_back('&');
      AppendQueryEscaped(out, entry->first);
      out.push_back('=');
      AppendQueryEscaped(out, value);
    }
  }
  return out;
}

// Each part is escaped by itself and the slashes between parts are added here: project p with
// parts "a/b" and "c" gives /v1/projects/p/a%2Fb/c.
std::string ProjectPath(std::string_view project, std::initializer_list<std::string_view> parts) {
  std::string path = "/v1/projects/" + EscapePathSegment(project);
  for (std::string_view part : parts) {
    path += '/';
    path += EscapePathSegment(part);
  }
  return path;
}

std::string ProjectPath(std::string_view project, const std::vector<std::string>& parts) {
  std::string path = "/v1/projects/" + EscapePathSegment(project);
  for (const std::string& part : parts) {
    path += '/';
    path += EscapePathSegment(part);
  }
  return path;
}

}  // namespace tarvaneapi
