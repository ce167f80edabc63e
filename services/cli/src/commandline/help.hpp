// Help screens, usage blocks and the version line, generated from the command tree.
#pragma once

#include <span>
#include <string>

#include "commandline/command.hpp"

namespace tarvane::commandline {

// The description (long, else one-line) and the usage block.
std::string HelpScreen(const Command& command);

// "Usage:", usage line, available commands, "Flags:", "Global Flags:", closing hint.
std::string UsageBlock(const Command& command);

// One line per option that is not hidden, in order of long names, usage texts in one column.
std::string OptionTable(std::span<Option* const> options);

// The word after an option's name in help: "string", "duration", or nothing for a boolean.
std::string_view KindWord(OptionKind kind);

// " (default …)" after an option's usage text, or nothing when the default counts as empty.
std::string DefaultSuffix(const Option& option);

// The usage line: the ancestors' names and the use line, with " [flags]" when it applies.
std::string UsageLine(const Command& command);

// "<root name> version <version>\n"
std::string VersionLine(const Command& root);

}  // namespace tarvane::commandline
