// The framework's own commands, which join the root at the start of every run.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "commandline/command.hpp"

namespace tarvane::commandline {

// Attaches the built-in commands to the root: `help` as the last child (taking off one that
// is already there), then the commands that come after it.
void AttachBuiltinCommands(Command& root, std::span<const std::string> words);

// The `help [command]` command of a root.
std::unique_ptr<Command> NewHelpCommand(const Command& root);

}  // namespace tarvane::commandline
