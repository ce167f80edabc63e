// The texts of the four completion scripts, with "@NAME@" marks where CompletionScript()
// inserts the program's name, the request name, the directive bits and the active-help names.
#pragma once

#include <string_view>

namespace tarvane::commandline {

extern const std::string_view kBashCompletionTemplate;
extern const std::string_view kZshCompletionTemplate;
extern const std::string_view kFishCompletionTemplate;
extern const std::string_view kPowershellCompletionTemplate;

}  // namespace tarvane::commandline
