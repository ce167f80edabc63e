/*
 * Turns a directive value into readable text by testing its bits from lowest to highest.
 */
#include "commandline/completion_directive.hpp"

#include <string_view>
#include <utility>

namespace tarvane::commandline {

std::string DirectiveNames(int directive) {
  if (directive == kDirectiveDefault) return "default";
  // The highest known bit is 32, so valid values end at 63, where all six bits are set; 64 and
  // negative numbers are reported as unexpected.
  if (directive < 0 || directive >= 2 * kDirectiveKeepOrder) {
    return "unexpected directive value " + std::to_string(directive);
  }
  static constexpr std::pair<int, std::string_view> names[] = {
      {kDirectiveError, "error"},
      {kDirectiveNoSpace, "no-space"},
      {kDirectiveNoFileComp, "no-file-completion"},
      {kDirectiveFilterFileExt, "filter-file-extensions"},
      {kDirectiveFilterDirs, "filter-directories"},
      {kDirectiveKeepOrder, "keep-order"},
  };
  std::string text;
  for (const auto& [bit, name] : names) {
    // For 36, bits 4 and 32 match, giving "no-file-completion, keep-order".
    if ((directive & bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace tarvane::commandline
