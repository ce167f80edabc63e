// Manual pages in roff (man macros), written from the tool's command tree: tarvane(1) with the
// global options, the environment, the settings file, exit status and examples, and one page
// per command of the root with its commands, their arguments and options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commandline/command.hpp"

namespace tarvane::manpages {

struct Page {
  std::string fileName;  // "tarvane.1", "tarvane-volumes.1", …
  std::string text;
};

// The text as roff input: backslashes, hyphens, quotes and the characters that troff would
// typeset differently are escaped, and every character beyond ASCII becomes \[uXXXX]. A line
// break in the text stays a line break.
std::string Escape(std::string_view text);

// One line of running text: escaped, and guarded when it would begin with a control character.
std::string TextLine(std::string_view line);

// The pages of a root whose built-in commands are attached; `date` goes into each page's title
// line. Attaches the help and version switches to the commands it describes, as help does.
std::vector<Page> ManPages(commandline::Command& root, std::string_view date);

}  // namespace tarvane::manpages
