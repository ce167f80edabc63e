// The completion request: what the shell scripts run on every completion to get the candidates
// for the word under the cursor, computed from the command tree without running anything.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "commandline/command.hpp"

namespace tarvane::commandline {

struct Completions {
  std::vector<std::string> candidates;  // "value", or "value\tdescription"
  int directive = 0;
  std::string failure;  // why nothing could be computed; then no candidates, directive 0
};

// The candidates for the last of `words` (which may be empty) on the command line made of all
// the words, each as typed. Options among the words are parsed into their variables.
Completions CompleteWords(Command& root, std::span<const std::string> words);

// What the program's environment says about its answers.
struct AnswerSettings {
  bool descriptions = true;
  bool activeHelp = true;
  std::string debugFile;  // BASH_COMP_DEBUG_FILE, appended to when not empty
};

// Reads TARVANE_COMPLETION_DESCRIPTIONS and TARVANE_ACTIVE_HELP (named after the root) and
// BASH_COMP_DEBUG_FILE. `descriptions` is false for the request without descriptions.
AnswerSettings ReadAnswerSettings(const Command& root, bool descriptions);

// Writes the answer: the failure on standard error (and to the debug file), one line per
// candidate and ":" with the directive on standard output, then the directive's names on
// standard error. Write failures are ignored: the shell gets what it gets.
void WriteAnswer(const Streams& streams, const Completions& completions,
                 const AnswerSettings& settings);

}  // namespace tarvane::commandline
