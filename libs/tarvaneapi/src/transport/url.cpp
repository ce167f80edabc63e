#include "transport/url.hpp"

#include <cstdio>
#include <memory>

namespace tarvaneapi::transport {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// libcurl's parser rejects raw spaces and bytes beyond ASCII; they are sent %-escaped.
std::expected<std::string, std::string> wireForm(std::string_view url) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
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

std::string causeOf(const CurlLibrary& curl, CURLUcode code) {
  switch (code) {
    case CURLUE_BAD_SCHEME:
    case CURLUE_NO_SCHEME:
      return "missing protocol scheme";
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port after host";
    case CURLUE_BAD_HOSTNAME:
    case CURLUE_BAD_IPV6:
      return "invalid host";
    default: {
      std::string text = lower(curl.url_strerror(code));
      return text;
    }
  }
}

struct UrlDeleter {
  const CurlLibrary* curl;
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

std::string part(const CurlLibrary& curl, const CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl.url_get(u, which, &text, 0) != CURLUE_OK || !text) return "";
  std::string out(text);
  curl.free(text);
  return out;
}

// Whether the URL lacks an authority after its scheme ("http:/x", "http:///x"); libcurl
// would take the first path segment for the host.
bool emptyAuthority(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return true;
  rest.remove_prefix(2);
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace

std::expected<Target, std::string> ParseURL(const CurlLibrary& curl, std::string_view url) {
  auto wire = wireForm(url);
  if (!wire) return std::unexpected(wire.error());
  UrlHandle u(curl.url(), UrlDeleter{&curl});
  if (!u) return std::unexpected("out of memory");
  if (CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, wire->c_str(), kParseFlags)) {
    return std::unexpected(causeOf(curl, rc));
  }
  Target target;
  target.scheme = lower(part(curl, u.get(), CURLUPART_SCHEME));
  if (!emptyAuthority(*wire)) target.host = lower(part(curl, u.get(), CURLUPART_HOST));
  if (target.host.size() >= 2 && target.host.front() == '[' && target.host.back() == ']') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  target.port = part(curl, u.get(), CURLUPART_PORT);
  target.wire = std::move(*wire);
  return target;
}

std::expected<std::string, std::string> ResolveLocation(const CurlLibrary& curl,
                                                        std::string_view base,
                                                        std::string_view location) {
  auto baseWire = wireForm(base);
  auto locationWire = wireForm(location);
  if (!baseWire) return std::unexpected(baseWire.error());
  if (!locationWire) return std::unexpected(locationWire.error());
  UrlHandle u(curl.url(), UrlDeleter{&curl});
  if (!u) return std::unexpected("out of memory");
  if (CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, baseWire->c_str(), kParseFlags)) {
    return std::unexpected(causeOf(curl, rc));
  }
  if (CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, locationWire->c_str(), kParseFlags)) {
    return std::unexpected(causeOf(curl, rc));
  }
  return part(curl, u.get(), CURLUPART_URL);
}

std::string MethodLabel(std::string_view method) {
  if (method.empty()) return "Get";
  std::string out = lower(method);
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Keep a well-formed UTF-8 sequence; escape any stray byte.
      std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bool ok = len > 0 && i + len <= text.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      }
      if (ok && len == 3) {
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
      }
      if (ok && len == 4) {
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
      }
      if (ok) {
        out.append(text.substr(i, len));
        i += len;
        continue;
      }
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
    ++i;
  }
  out += '"';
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
  return host.size() > first.size() + 1 && host.ends_with(first) &&
         host[host.size() - first.size() - 1] == '.';
}

}  // namespace tarvaneapi::transport
