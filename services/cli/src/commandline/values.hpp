// The value syntaxes of options: booleans and durations, and the text form of durations.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tarvane::commandline {

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts; anything else fails.
std::expected<bool, std::string> ParseBool(std::string_view text);

// An optional sign, then "0" or number-unit pairs ("1h30m", "1.5s", "-300ms").
std::expected<std::chrono::nanoseconds, std::string> ParseDuration(std::string_view text);

// Hours, minutes and seconds with their unit letters ("1m0s", "1h30m0s", "0s"); below one
// second the largest fitting unit ("300ms", "1.5µs", "2ns").
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace tarvane::commandline
