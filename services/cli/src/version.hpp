// The tool's version and the fixed texts that name it and its service.
#pragma once

#include <string_view>

#include "tarvaneapi/client.hpp"

namespace tarvane {

inline constexpr std::string_view kVersionText = "0.1.407";
inline constexpr std::string_view kUserAgent = "tarvane-cli/0.1.407";
inline constexpr std::string_view kApiKeyPrefix = "tvk_";
inline constexpr std::string_view kDefaultAPIURL = tarvaneapi::kDefaultBaseURL;

}  // namespace tarvane
