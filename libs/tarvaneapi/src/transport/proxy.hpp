// The proxy for one request, chosen from the environment: HTTPS_PROXY / https_proxy for https
// addresses, HTTP_PROXY / http_proxy for http ones, minus the hosts NO_PROXY / no_proxy lists.
// localhost and loopback addresses never go through a proxy.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarvaneapi::transport {

// Reads one environment variable; the empty text when it is not set.
using Environment = std::function<std::string(const char*)>;

// The proxy URL for a request to scheme://host:port (host lower case, IPv6 without brackets,
// port empty for the scheme's default), or "" for a direct connection.
std::string ChooseProxy(std::string_view scheme, std::string_view host, std::string_view port,
                        const Environment& env);

}  // namespace tarvaneapi::transport
