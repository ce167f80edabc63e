// The texts of the four completion scripts, with "@NAME@" marks where completionScript()
// inserts the program's name, the request name, the directive bits and the active-help names.
#pragma once

#include <string_view>

namespace tarvane::commandline {

extern const std::string_view bashCompletionTemplate;
extern const std::string_view zshCompletionTemplate;
extern const std::string_view fishCompletionTemplate;
extern const std::string_view powershellCompletionTemplate;

}  // namespace tarvane::commandline
