// Parsing the options of a resolved command.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "commandline/command.hpp"

namespace tarvane::commandline {

// Parses the options of `command` among `words` into their variables; returns the positional
// arguments. Stops at the first error.
std::expected<std::vector<std::string>, std::string> ParseOptions(
    Command& command, std::span<const std::string> words);

}  // namespace tarvane::commandline
