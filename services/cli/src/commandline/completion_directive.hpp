// The completion directive: the set of bits that ends every answer of a completion request and
// tells the shell scripts what to do with the candidates.
#pragma once

#include <string>

namespace tarvane::commandline {

inline constexpr int kDirectiveDefault = 0;        // the shell may fall back to file names
inline constexpr int kDirectiveError = 1;          // offer none of the candidates
inline constexpr int kDirectiveNoSpace = 2;        // add no space after the word
inline constexpr int kDirectiveNoFileComp = 4;     // never fall back to file names
inline constexpr int kDirectiveFilterFileExt = 8;  // the candidates are file extensions
inline constexpr int kDirectiveFilterDirs = 16;    // directories only, inside the first one
inline constexpr int kDirectiveKeepOrder = 32;     // keep the candidates' order

// The names of the directive's bits joined by ", " ("no-space, no-file-completion"); "default"
// for 0. A value beyond the known bits is named as unexpected, with its number.
std::string DirectiveNames(int directive);

}  // namespace tarvane::commandline
