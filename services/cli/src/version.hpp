// The tool's version and the fixed texts that name it and its service.
#pragma once

#include <string_view>

#include "tarvaneapi/client.hpp"

namespace tarvane {

inline constexpr std::string_view versionText = "0.1.407";
inline constexpr std::string_view userAgent = "tarvane-cli/0.1.407";
inline constexpr std::string_view apiKeyPrefix = "tvk_";
inline constexpr std::string_view defaultAPIURL = tarvaneapi::DefaultBaseURL;

}  // namespace tarvane
