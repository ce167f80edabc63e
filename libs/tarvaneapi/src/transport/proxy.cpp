/*
 * Picks the proxy URL for one request, or empty text for a direct connection. ChooseProxy rules
 * out loopback hosts, reads the variable for the scheme, then tests the host against each
 * comma-separated NO_PROXY entry through Excludes, and the first match means direct. Hosts and
 * entries that are addresses are parsed to bytes, so they compare by value and not by spelling.
 */
#include "transport/proxy.hpp"

#include "tarvaneapi/text.hpp"
#include "transport/url.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <charconv>
#include <cstring>
#include <optional>

namespace tarvaneapi::transport {
namespace {

// An IPv4 address fills the first 4 bytes and leaves the rest zero, so whole arrays can be
// compared once the families agree.
struct Address {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
};

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // inet_pton needs a terminated string, which a view does not promise.
  std::string s(text);
  Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

bool IsLoopback(std::string_view host) {
  if (host == "localhost") return true;
  auto a = ParseAddress(host);
  if (!a) return false;
  if (a->family == AF_INET) return a->bytes[0] == 127;
  static const std::array<unsigned char, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (a->bytes == one) return true;
  // An IPv4-mapped loopback address (::ffff:127.x.y.z).
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a->bytes.data(), mapped, 12) == 0 && a->bytes[12] == 127;
}

bool InNetwork(const Address& host, std::string_view cidr) {
  auto slash = cidr.find('/');
  auto net = ParseAddress(cidr.substr(0, slash));
  int bits = 0;
  std::string_view len = cidr.substr(slash + 1);
  auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
  if (!net || ec != std::errc() || end != len.data() + len.size()) return false;
  if (net->family != host.family) return false;
  int max = host.family == AF_INET ? 32 : 128;
  if (bits < 0 || bits > max) return false;
  for (int i = 0; i < bits; ++i) {
    int mask = 0x80 >> (i % 8);
    if ((net->bytes[i / 8] & mask) != (host.bytes[i / 8] & mask)) return false;
  }
  return true;
}

// Splits "host:port", "[v6]:port", "v6" into host and port.
std::pair<std::string_view, std::string_view> SplitPort(std::string_view entry) {
  if (!entry.empty() && entry.front() == '[') {
    auto close = entry.find(']');
    if (close == std::string_view::npos) return {entry, {}};
    std::string_view rest = entry.substr(close + 1);
    return {entry.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : rest};
  }
  // More than one colon without brackets means a bare IPv6 address, so "::1" stays whole and has
  // no port.
  auto colon = entry.rfind(':');
  if (colon == std::string_view::npos || entry.find(':') != colon) return {entry, {}};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// Whether one NO_PROXY entry covers the host.
bool Excludes(std::string_view entry, std::string_view host, std::string_view port,
              const std::optional<Address>& hostAddress) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) {
    return hostAddress && InNetwork(*hostAddress, entry);
  }
  auto [name, entryPort] = SplitPort(entry);
  // An entry with a port covers that port alone; "example.com:8443" leaves port 443 proxied.
  if (!entryPort.empty() && entryPort != port) return false;
  // An address entry matches only an equal address and never reaches the suffix test below.
  if (auto address = ParseAddress(name)) {
    return hostAddress && address->family == hostAddress->family &&
           address->bytes == hostAddress->bytes;
  }
  // "*.example.com" and ".example.com" both shrink to "example.com", which covers the host itself
  // and its subdomains.
  if (name.starts_with("*.")) name.remove_prefix(1);
  if (name.starts_with(".")) name.remove_prefix(1);
  if (name.empty()) return false;
  // The dot test keeps "example.com" from covering "badexample.com"; the size check keeps the
  // index in range.
  return host == name || (host.size() > name.size() && host.ends_with(name) &&
                          host[host.size() - name.size() - 1] == '.');
}

// A variable that is set but empty counts as unset, so the lower-case name is tried next.
std::string FirstSet(const Environment& env, const char* upper, const char* lowerName) {
  std::string value = env(upper);
  return value.empty() ? env(lowerName) : value;
}

}  // namespace

std::string ChooseProxy(std::string_view scheme, std::string_view host, std::string_view port,
                        const Environment& env) {
  if (IsLoopback(host)) return "";
  std::string url = scheme == "https" ? FirstSet(env, "HTTPS_PROXY", "https_proxy")
                                      : FirstSet(env, "HTTP_PROXY", "http_proxy");
  if (url.empty()) return "";
  // Filled in so that an entry naming the default port matches a URL that leaves it out.
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  auto hostAddress = ParseAddress(host);
  if (std::string noProxy = FirstSet(env, "NO_PROXY", "no_proxy"); !noProxy.empty()) {
    // The host arrives in lower case, so the list is lowered to match. The views below point into
    // this string.
    std::string list = text::LowerASCII(noProxy);
    std::string_view rest = list;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view entry = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) {
        entry.remove_prefix(1);
      }
      while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) {
        entry.remove_suffix(1);
      }
      if (!entry.empty() && Excludes(entry, host, port, hostAddress)) return "";
    }
  }
  if (url.find("://") == std::string::npos) url = "http://" + url;
  return url;
}

}  // namespace tarvaneapi::transport
