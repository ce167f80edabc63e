/*
 * Builds a shell completion script by taking the template for the shell and splicing values into
 * its marks. CompletionScript drives the work: ScriptTemplate picks the text, Identifier and
 * ProgramVariable derive names from the program's name, and Fill copies the template while
 * swapping marks for values. No state is kept between calls.
 */
#include "commandline/completion_scripts.hpp"

#include <string>
#include <utility>

#include "commandline/completion_directive.hpp"
#include "commandline/completion_script_texts.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvane::commandline {

namespace {

std::string_view ScriptTemplate(Shell shell) {
  switch (shell) {
    case Shell::kBash:
      return kBashCompletionTemplate;
    case Shell::kZsh:
      return kZshCompletionTemplate;
    case Shell::kFish:
      return kFishCompletionTemplate;
    case Shell::kPowershell:
      return kPowershellCompletionTemplate;
  }
  // Reached only for a value outside the enumerators; the empty template then gives an empty
  // script.
  return {};
}

// Fish function names and PowerShell variable names cannot hold every character of a command.
std::string Identifier(std::string_view program) {
  std::string name(program);
  for (char& c : name) {
    // "my-tool:x" becomes "my_tool_x"; other characters pass through unchanged.
    if (c == '-' || c == ':') c = '_';
  }
  return name;
}

// Replaces every "@NAME@" mark of the template by its value; marks are upper-case letters.
std::string Fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(text.size() + 1024);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = text.find('@', pos);
    if (at == std::string_view::npos) break;
    std::size_t close = text.find('@', at + 1);
    bool replaced = false;
    if (close != std::string_view::npos) {
      std::string_view mark = text.substr(at + 1, close - at - 1);
      for (const auto& [name, value] : values) {
        if (mark == name) {
          out.append(text.substr(pos, at - pos));
          // The value goes straight to the output and is not scanned again, so a program name that
          // contains "@" cannot expand into another mark.
          out.append(value);
          pos = close + 1;
          replaced = true;
          break;
        }
      }
    }
    // Copies only through the first "@", because the second one may open a real mark. In
    // "a@b@PROG@" the text "b" is no mark, so the scan resumes at "b" and still finds "@PROG@".
    if (!replaced) {
      out.append(text.substr(pos, at + 1 - pos));
      pos = at + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string ProgramVariable(std::string_view program, std::string_view suffix) {
  std::string name;
  name.reserve(program.size() + 1 + suffix.size());
  for (char c : program) {
    // One "_" per character: the continuation bytes of a UTF-8 sequence add none.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    c = tarvaneapi::text::UpperASCII(c);
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // With the suffix "S", "é-x" gives "__X_S": one "_" for the two bytes of "é", one for the
    // dash.
    name.push_back(allowed ? c : '_');
  }
  name.push_back('_');
  name.append(suffix);
  return name;
}

std::string CompletionScript(Shell shell, std::string_view program, bool descriptions) {
  std::string padded(program);
  // Shorter names are filled with spaces to 36 bytes; longer ones stay whole.
  if (padded.size() < 36) padded.resize(36, ' ');
  return Fill(ScriptTemplate(shell),
              {
                  {"PROG", std::string(program)},
                  {"PROGPAD", padded},
                  {"IDENT", Identifier(program)},
                  {"REQUEST",
                   std::string(descriptions ? kCompleteRequestName : kCompleteNoDescRequestName)},
                  {"ERROR", std::to_string(kDirectiveError)},
                  {"NOSPACE", std::to_string(kDirectiveNoSpace)},
                  {"NOFILE", std::to_string(kDirectiveNoFileComp)},
                  {"FILTEXT", std::to_string(kDirectiveFilterFileExt)},
                  {"FILTDIR", std::to_string(kDirectiveFilterDirs)},
                  {"KEEPORDER", std::to_string(kDirectiveKeepOrder)},
                  {"AHMARKER", std::string(kActiveHelpMarker)},
                  {"AHVAR", ProgramVariable(program, "ACTIVE_HELP")},
              });
}

}  // namespace tarvane::commandline
