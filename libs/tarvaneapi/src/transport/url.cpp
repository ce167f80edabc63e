/*
 * Parses absolute URLs, resolves redirect targets and answers text questions about hosts, tokens
 * and passwords, with string operations alone. ParseURLWithoutCurl and ResolveLocationWithoutCurl
 * both start with WireForm, then cut string views out of the escaped copy it returns, so that copy
 * must stay in place while the views are in use. SchemeLength and AuthorityEnd supply the cut
 * positions, and Redacted applies the same two to the raw text. Failures travel as short texts in
 * std::expected, and no state is kept between calls.
 */
#include "transport/url.hpp"

#include <algorithm>
#include <vector>

#include "tarvaneapi/text.hpp"

namespace tarvaneapi::transport {
namespace {

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the scheme and its ":" at the start of `url`, or 0 when there is none.
std::size_t SchemeLength(std::string_view url) {
  if (url.empty() || !IsAlpha(url[0])) return 0;
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return i + 1;
    // Another byte before the first ':' means that colon belongs to something else: "a/b:c" stops
    // at '/' and counts as having no scheme.
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// The end of the authority that starts at `from` (after "//").
std::size_t AuthorityEnd(std::string_view url, std::size_t from) {
  std::size_t end = url.find_first_of("/?#", from);
  return end == std::string_view::npos ? url.size() : end;
}

bool ValidHostName(std::string_view host) {
  for (char c : host) {
    if (!IsAlpha(c) && !IsDigit(c) && std::string_view("-._~%").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

bool ValidIPv6(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool hex = IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.' && c != '%') return false;
  }
  // Requiring a colon turns away bracketed text such as "[abc]", whose characters are all valid
  // hex digits.
  return host.find(':') != std::string_view::npos;
}

bool ValidPort(std::string_view port) {
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// The URL up to its fragment.
std::string_view WithoutFragment(std::string_view url) {
  // find gives npos when there is no '#', and min turns that into the full length.
  return url.substr(0, std::min(url.size(), url.find('#')));
}

}  // namespace

std::expected<std::string, std::string> WireForm(std::string_view url) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  // The bytes must be unsigned: as a negative char, a non-ASCII byte would pass for a control
  // character. 0xC3 becomes "%C3". An existing '%' is left alone, so applying this to its own
  // result changes nothing.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return std::unexpected("invalid control character in URL");
    if (c == ' ' || c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::expected<Target, std::string> ParseURLWithoutCurl(std::string_view url) {
  auto wire = WireForm(url);
  if (!wire) return std::unexpected(wire.error());
  std::string_view text = *wire;
  std::size_t scheme = SchemeLength(text);
  if (scheme == 0) return std::unexpected("missing protocol scheme");
  Target target;
  target.scheme = text::LowerASCII(text.substr(0, scheme - 1));
  std::string_view rest = text.substr(scheme);
  if (rest.starts_with("//")) {
    std::size_t end = AuthorityEnd(rest, 2);
    std::string_view authority = rest.substr(2, end - 2);
    // User information ends at the last '@', so an '@' inside a password does not cut the host
    // short.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    if (authority.starts_with('[')) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::unexpected("invalid host");
      host = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::unexpected("invalid port after host");
        port = after.substr(1);
        hasPort = true;
      }
      if (!ValidIPv6(host)) return std::unexpected("invalid host");
    } else {
      // The last colon starts the port. An IPv6 address without brackets fails either way: "::1"
      // leaves ":" as the host, which ValidHostName rejects.
      if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        hasPort = true;
      }
      if (!ValidHostName(host)) return std::unexpected("invalid host");
    }
    if (hasPort && !ValidPort(port)) return std::unexpected("invalid port after host");
    target.host = text::LowerASCII(host);
    target.port = std::string(port);
    rest.remove_prefix(end);
  }
  std::string_view path = WithoutFragment(rest);
  if (!path.starts_with('/')) target.path.push_back('/');
  target.path += path;
  // This move comes last because `text`, `rest` and `path` all point into the string being moved.
  target.wire = std::move(*wire);
  return target;
}

std::expected<std::string, std::string> ResolveLocationWithoutCurl(std::string_view base,
                                                                   std::string_view location) {
  auto baseWire = WireForm(base);
  auto next = WireForm(location);
  if (!baseWire) return std::unexpected(baseWire.error());
  if (!next) return std::unexpected(next.error());
  std::string_view from = WithoutFragment(*baseWire);
  std::size_t scheme = SchemeLength(from);
  if (scheme == 0) return std::unexpected("missing protocol scheme");
  std::string_view ref = WithoutFragment(*next);
  if (SchemeLength(ref) != 0) return std::string(ref);
  // A reference such as "//other/x" takes only the scheme and its colon from the base.
  if (ref.starts_with("//")) return std::string(from.substr(0, scheme)) + std::string(ref);
  std::size_t pathStart =
      from.substr(scheme).starts_with("//") ? AuthorityEnd(from, scheme + 2) : scheme;
  // The origin runs up to the path, so it carries the base's user information and port along.
  std::string_view origin = from.substr(0, pathStart);
  std::string_view path = from.substr(pathStart);
  std::string_view pathOnly = path.substr(0, std::min(path.size(), path.find('?')));
  // The order of these cases matters: "//" was handled above, so a single leading slash here means
  // a path on the same origin. It is returned as written; only the relative case below resolves
  // dot segments.
  if (ref.starts_with('/')) return std::string(origin) + std::string(ref);
  if (ref.empty()) return std::string(from);
  if (ref.starts_with('?')) return std::string(origin) + std::string(pathOnly) + std::string(ref);
  // A relative path replaces the last segment of the base's path; dot segments are resolved.
  std::string Merged(pathOnly.substr(
      0, pathOnly.rfind('/') == std::string_view::npos ? 0 : pathOnly.rfind('/') + 1));
  if (Merged.empty()) Merged.push_back('/');
  std::string_view query;
  // The query is split off before the walk so that slashes and dots inside it are not taken for
  // path segments.
  if (auto q = ref.find('?'); q != std::string_view::npos) {
    query = ref.substr(q);
    ref = ref.substr(0, q);
  }
  Merged += ref;
  std::vector<std::string_view> segments;
  std::string_view walk = std::string_view(Merged).substr(1);
  bool trailing = false;
  while (true) {
    auto slash = walk.find('/');
    std::string_view segment = walk.substr(0, slash);
    trailing = segment == "." || segment == "..";
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    walk.remove_prefix(slash + 1);
  }
  std::string out(origin);
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  // A final dot segment names a directory: ".." against "/a/b/c" leaves the segment "a" and yields
  // "/a/".
  if (trailing || segments.empty()) out += '/';
  out += query;
  return out;
}

std::string Redacted(std::string_view url) {
  std::size_t scheme = SchemeLength(url);
  if (scheme == 0 || url.substr(scheme, 2) != "//") return std::string(url);
  std::size_t start = scheme + 2;
  std::string_view authority = url.substr(start, AuthorityEnd(url, start) - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool SameHostOrSubdomain(std::string_view first, std::string_view host) {
  if (host == first) return true;
  // The dot check keeps "badexample.com" from matching "example.com", while "api.example.com" does
  // match. The extra 1 in the size demands at least one character before the dot.
  return host.size() > first.size() + 1 && host.ends_with(first) &&
         host[host.size() - first.size() - 1] == '.';
}

}  // namespace tarvaneapi::transport
