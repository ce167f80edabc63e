// The completion scripts that `completion bash|zsh|fish|powershell` writes. They know nothing of
// the program's commands: every candidate comes from the program's completion request.
#pragma once

#include <string>
#include <string_view>

namespace tarvane::commandline {

enum class Shell { kBash, kZsh, kFish, kPowershell };

inline constexpr std::string_view kCompleteRequestName = "__complete";
inline constexpr std::string_view kCompleteNoDescRequestName = "__completeNoDesc";
inline constexpr std::string_view kActiveHelpMarker = "_activeHelp_ ";

// The script for `shell` that completes the program named `program`; its requests ask for
// descriptions unless `descriptions` is false.
std::string CompletionScript(Shell shell, std::string_view program, bool descriptions);

// A program's environment variable: the name upper-cased, "_", then the suffix, with every
// character other than A-Z, 0-9 and "_" replaced by "_" ("tarvane", "ACTIVE_HELP" gives
// "TARVANE_ACTIVE_HELP").
std::string ProgramVariable(std::string_view program, std::string_view suffix);

}  // namespace tarvane::commandline
