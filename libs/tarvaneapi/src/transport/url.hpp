// URL checks and texts of the HTTPS layer: parsing (paths kept exactly as built), the method
// label and quoting of failure texts, and the redirect host rule. With libcurl the parsing is
// libcurl's; elsewhere the layer's own parser does the same job.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#ifndef _WIN32
#include "transport/curl_library.hpp"
#endif

namespace tarvaneapi::transport {

// The text with ASCII letters in lower case; every other byte as it is.
std::string LowerASCII(std::string_view text);

struct Target {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 without brackets; empty when the URL names none
  std::string port;    // as written, or empty
  std::string wire;    // the URL as sent: spaces and non-ASCII bytes %-escaped
  std::string path;    // the path and query of `wire` as the request line names them ("/" at
                       // least); filled by the layer's own parser only
};

#ifndef _WIN32
// Parses an absolute URL; the failure is the cause of a "parse" failure text. Dot segments
// are left as they are. Schemes other than http and https parse (sending them fails).
std::expected<Target, std::string> ParseURL(const CurlLibrary& curl, std::string_view url);

// Resolves a redirect's Location against the URL of the request that got it.
std::expected<std::string, std::string> ResolveLocation(const CurlLibrary& curl,
                                                        std::string_view base,
                                                        std::string_view location);
#endif

// The same two without libcurl, with the same failure causes.
std::expected<Target, std::string> ParseURLWithoutCurl(std::string_view url);
std::expected<std::string, std::string> ResolveLocationWithoutCurl(std::string_view base,
                                                                   std::string_view location);

// The URL with spaces and bytes beyond ASCII %-escaped; control bytes fail with "invalid
// control character in URL".
std::expected<std::string, std::string> WireForm(std::string_view url);

// The method as failure texts name it: first letter upper case, the rest lower; "Get" for "".
std::string MethodLabel(std::string_view method);

// The URL as failure texts show it: a password in its user information reads "***".
std::string Redacted(std::string_view url);

// The text in double quotes; quotes, backslashes, control bytes and bytes that are not UTF-8
// are escaped.
std::string Quote(std::string_view text);

// Whether the text is a valid HTTP token (method or header name).
bool IsToken(std::string_view text);

// Whether `host` is `first` or one of its subdomains (both lower case).
bool SameHostOrSubdomain(std::string_view first, std::string_view host);

}  // namespace tarvaneapi::transport
