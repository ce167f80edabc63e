// URL checks and texts of the HTTPS layer: parsing with libcurl's parser (paths kept exactly
// as built), the method label and quoting of failure texts, and the redirect host rule.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "transport/curl_library.hpp"

namespace tarvaneapi::transport {

struct Target {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 without brackets; empty when the URL names none
  std::string port;    // as written, or empty
  std::string wire;    // the URL handed to libcurl: spaces and non-ASCII bytes %-escaped
};

// Parses an absolute URL; the failure is the cause of a "parse" failure text. Dot segments
// are left as they are. Schemes other than http and https parse (sending them fails).
std::expected<Target, std::string> ParseURL(const CurlLibrary& curl, std::string_view url);

// Resolves a redirect's Location against the URL of the request that got it.
std::expected<std::string, std::string> ResolveLocation(const CurlLibrary& curl,
                                                        std::string_view base,
                                                        std::string_view location);

// The method as failure texts name it: first letter upper case, the rest lower; "Get" for "".
std::string MethodLabel(std::string_view method);

// The text in double quotes; quotes, backslashes, control bytes and bytes that are not UTF-8
// are escaped.
std::string Quote(std::string_view text);

// Whether the text is a valid HTTP token (method or header name).
bool IsToken(std::string_view text);

// Whether `host` is `first` or one of its subdomains (both lower case).
bool SameHostOrSubdomain(std::string_view first, std::string_view host);

}  // namespace tarvaneapi::transport
