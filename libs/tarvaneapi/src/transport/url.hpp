// URL checks of the HTTPS layer: parsing (paths kept exactly as built), the safe form of a URL
// in failure texts, and the redirect host rule. With libcurl the parsing is libcurl's
// (url_curl.hpp); elsewhere the layer's own parser here does the same job.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarvaneapi::transport {

struct Target {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 without brackets; empty when the URL names none
  std::string port;    // as written, or empty
  std::string wire;    // the URL as sent: spaces and non-ASCII bytes %-escaped
  std::string path;    // the path and query of `wire` as the request line names them ("/" at
                       // least); filled by the layer's own parser only
};

// Parses an absolute URL, and resolves a redirect's Location against the URL of the request
// that got it, with the failure causes of the libcurl parser.
std::expected<Target, std::string> ParseURLWithoutCurl(std::string_view url);
std::expected<std::string, std::string> ResolveLocationWithoutCurl(std::string_view base,
                                                                   std::string_view location);

// The URL with spaces and bytes beyond ASCII %-escaped; control bytes fail with "invalid
// control character in URL".
std::expected<std::string, std::string> WireForm(std::string_view url);

// The URL as failure texts show it: a password in its user information reads "***".
std::string Redacted(std::string_view url);

// Whether the text is a valid HTTP token (method or header name).
bool IsToken(std::string_view text);

// Whether `host` is `first` or one of its subdomains (both lower case).
bool SameHostOrSubdomain(std::string_view first, std::string_view host);

}  // namespace tarvaneapi::transport
