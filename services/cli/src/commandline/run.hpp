// One run of a command line through a command tree.
#pragma once

#include <cstdio>
#include <expected>
#include <span>
#include <string>

#include "commandline/command.hpp"

namespace tarvane::commandline {

// Runs the words (the program's arguments after its name) through the tree under `root`:
// built-in commands, resolution, options, then the help screen, the version
// line or the selected command's argument rule and handler. Help screens and the version line
// go to `streams.out`; errors are returned, never printed.
std::expected<void, std::string> Run(Command& root, std::span<const std::string> words,
                                     const Streams& streams);

// Executes a resolved command with the words that resolution left (the second half of Run()).
std::expected<void, std::string> Execute(Command& command, std::span<const std::string> words);

// Checks the count of positional arguments against the command's rule.
std::expected<void, std::string> CheckArguments(const Command& command,
                                                std::span<const std::string> arguments);

// Writers that append to texts, for running in-process.
Streams StringStreams(std::string& out, std::string& err);

}  // namespace tarvane::commandline
