// URL parsing by libcurl (Linux): the same jobs as the layer's own parser in url.hpp, with
// libcurl's rules.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "transport/curl_library.hpp"
#include "transport/url.hpp"

namespace tarvaneapi::transport {

// Parses an absolute URL; the failure is the cause of a "parse" failure text. Dot segments
// are left as they are. Schemes other than http and https parse (sending them fails).
std::expected<Target, std::string> ParseURL(const CurlLibrary& curl, std::string_view url);

// libcurl's text for a URL error, for a libcurl that lacks curl_url_strerror (before 7.80).
const char* UrlErrorText(CURLUcode code);

// Resolves a redirect's Location against the URL of the request that got it.
std::expected<std::string, std::string> ResolveLocation(const CurlLibrary& curl,
                                                        std::string_view base,
                                                        std::string_view location);

}  // namespace tarvaneapi::transport
