// The parts of a request target: the decoded path segments and query parameters.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvane::emulator {

struct Target {
  std::vector<std::string> segments;                       // decoded, without the leading "/"
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
};

// Fails on a path that does not begin with "/" and on a malformed %-escape.
std::expected<Target, std::string> ParseTarget(std::string_view target);

// The first value of a query parameter.
std::optional<std::string> QueryValue(const Target& target, std::string_view name);

}  // namespace tarvane::emulator
