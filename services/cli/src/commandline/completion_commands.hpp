// The completion commands that join the root at the start of every run: the hidden completion
// request `__complete` (second name `__completeNoDesc`) and `completion` with one child per
// shell, each writing its completion script.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "commandline/command.hpp"

namespace tarvane::commandline {

// Attaches the completion request (kept only when the first command word of `words` names it)
// and then `completion`.
void AttachCompletionCommands(Command& root, std::span<const std::string> words);

// `completion` with its children bash, zsh, fish and powershell.
std::unique_ptr<Command> NewCompletionCommand(const Command& root);

// The completion request; `descriptions` is false when it was named `__completeNoDesc`.
std::unique_ptr<Command> NewCompletionRequestCommand(bool descriptions);

}  // namespace tarvane::commandline
