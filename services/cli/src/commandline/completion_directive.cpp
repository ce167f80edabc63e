#include "commandline/completion_directive.hpp"

#include <string_view>
#include <utility>

namespace tarvane::commandline {

std::string directiveNames(int directive) {
  if (directive == directiveDefault) return "default";
  if (directive < 0 || directive >= 2 * directiveKeepOrder) {
    return "unexpected directive value " + std::to_string(directive);
  }
  static constexpr std::pair<int, std::string_view> names[] = {
      {directiveError, "error"},
      {directiveNoSpace, "no-space"},
      {directiveNoFileComp, "no-file-completion"},
      {directiveFilterFileExt, "filter-file-extensions"},
      {directiveFilterDirs, "filter-directories"},
      {directiveKeepOrder, "keep-order"},
  };
  std::string text;
  for (const auto& [bit, name] : names) {
    if ((directive & bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace tarvane::commandline
