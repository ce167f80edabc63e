// The texts of the completion scripts: what is filled in, and the parts of the PowerShell
// script, which no shell here can run.
#include "commandline/completion_scripts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using tarvane::commandline::CompletionScript;
using tarvane::commandline::ProgramVariable;
using tarvane::commandline::Shell;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The tests that loop over shells use this list, so a shell that is missing here is not covered by
// them.
constexpr Shell kAllShells[] = {Shell::kBash, Shell::kZsh, Shell::kFish, Shell::kPowershell};

// Continues the search behind the inserted text, so a replacement that contains `from` is not
// replaced again without end. `from` must not be empty, because an empty string is found at every
// position and the loop would not finish.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The gap after the program's name has the same width for each shell, so the text behind it is not
// aligned to a fixed column.
TEST(CompletionScripts, HeaderLineNamesShellAndProgram) {
  EXPECT_THAT(CompletionScript(Shell::kBash, "tarvane", true),
              StartsWith("# bash completion for tarvane                              "
                         "-*- shell-script -*-\n"));
  EXPECT_THAT(CompletionScript(Shell::kFish, "tarvane", true),
              StartsWith("# fish completion for tarvane                              "
                         "-*- shell-script -*-\n"));
  EXPECT_THAT(CompletionScript(Shell::kPowershell, "tarvane", true),
              StartsWith("# powershell completion for tarvane                              "
                         "-*- shell-script -*-\n"));
  // zsh reads its two registration lines first.
  EXPECT_THAT(CompletionScript(Shell::kZsh, "tarvane", true),
              StartsWith("#compdef tarvane\ncompdef _tarvane tarvane\n\n"
                         "# zsh completion for tarvane                              "
                         "-*- shell-script -*-\n"));
}

TEST(CompletionScripts, NoDescriptionsChangesOnlyTheRequestName) {
  for (Shell shell : kAllShells) {
    auto with = CompletionScript(shell, "tarvane", true);
    auto without = CompletionScript(shell, "tarvane", false);
    EXPECT_THAT(with, HasSubstr("__complete"));
    // `__complete` is also the start of `__completeNoDesc`, so the check above would pass with
    // either name. This one settles which was used.
    EXPECT_THAT(with, Not(HasSubstr("__completeNoDesc")));
    EXPECT_THAT(without, HasSubstr("__completeNoDesc"));
    // Turning the longer name back into the shorter must give exactly the other script, so any
    // further difference between the two fails.
    EXPECT_EQ(ReplaceAll(without, "__completeNoDesc", "__complete"), with);
  }
}

// A mark left in a script: "@", upper-case letters, "@".
bool HasMark(const std::string& text) {
  // Moves on by one character only, so that an `@` which closes nothing can still open the next
  // mark.
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    auto end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", at + 1);
    // If `end` is `at + 1`, no letter follows, as in `@@`. If it is `npos`, the letters run to the
    // end of the text, and that must be ruled out before `text[end]` is read.
    if (end != at + 1 && end != std::string::npos && text[end] == '@') return true;
  }
  return false;
}

TEST(CompletionScripts, EveryMarkIsFilledIn) {
  // Makes sure that the helper does find a mark; otherwise the checks below could pass without
  // testing anything.
  EXPECT_TRUE(HasMark("a @PROG@ b"));
  for (Shell shell : kAllShells) {
    auto text = CompletionScript(shell, "tarvane", true);
    EXPECT_FALSE(HasMark(text)) << text;
    EXPECT_THAT(text, HasSubstr("BASH_COMP_DEBUG_FILE"));
  }
}

// Fish and PowerShell identifiers get an underscore for `-` and `:`, while the bash function keeps
// the name as it is. The command being registered keeps its original spelling too, since that is
// what the user types.
TEST(CompletionScripts, NamesDerivedFromTheProgram) {
  auto fish = CompletionScript(Shell::kFish, "my-tool:x", true);
  EXPECT_THAT(fish, HasSubstr("function __my_tool_x_fetch\n"));
  EXPECT_THAT(fish, HasSubstr("complete -c my-tool:x -e\n"));
  EXPECT_THAT(fish, HasSubstr("set -lx MY_TOOL_X_ACTIVE_HELP 0;"));
  auto powershell = CompletionScript(Shell::kPowershell, "my-tool:x", true);
  EXPECT_THAT(powershell, HasSubstr("${__my_tool_xCompleterBlock}"));
  EXPECT_THAT(powershell, HasSubstr("$env:MY_TOOL_X_ACTIVE_HELP = 0"));
  auto bash = CompletionScript(Shell::kBash, "my-tool:x", true);
  EXPECT_THAT(bash, HasSubstr("-F __my-tool:x_complete my-tool:x\n"));
}

TEST(CompletionScripts, PowerShellParts) {
  auto text = CompletionScript(Shell::kPowershell, "tarvane", true);
  // Each fragment is looked up on its own, so neither their order nor the text between them is
  // checked. The six bit values are 1, 2, 4, 8, 16 and 32, which together make the 63 that the
  // directive names cover.
  for (const char* part :
       {// registration for the native command, with the completer block in a variable
        "[scriptblock]${__tarvaneCompleterBlock} = {",
        "Register-ArgumentCompleter -Native -CommandName \"tarvane\" -ScriptBlock "
        "${__tarvaneCompleterBlock}",
        // the request: the program as typed, evaluated, its standard error discarded
        "$program, $arguments = $line.Split(\" \", 2)",
        "$request = \"& $program __complete $arguments\"",
        "Invoke-Expression -Command \"$request 2>`$null\"",
        // an empty last word, quoted for the legacy argument passing
        "[version]\"7.2.0\"", "$PSNativeCommandArgumentPassing -eq \"Legacy\"",
        "$request += ' `\"`\"'",
        // active help off, "=" options, the directive bits, escaping and the Tab modes
        "$env:TARVANE_ACTIVE_HELP = 0", "$wordToComplete -like \"--*=*\"", "$errorBit = 1",
        "$noSpaceBit = 2", "$noFileBit = 4", "$extensionBit = 8", "$directoryBit = 16",
        "$keepOrderBit = 32", "Sort-Object -Property Name",
        "$value -replace '(\\s|[#@$;,''{}()\"`|<>&])', '`$1'", "\"Complete\" {",
        "\"MenuComplete\" {", "$env:BASH_COMP_DEBUG_FILE"}) {
    EXPECT_THAT(text, HasSubstr(part));
  }
}

// Letters become upper case, digits stay, and other characters turn into underscores, with one
// more underscore before the suffix. The two-byte letter in the last case gives a single
// underscore, not one for each byte: `T_R_X`.
TEST(CompletionScripts, ProgramVariable) {
  struct {
    const char* program;
    const char* suffix;
    const char* expected;
  } cases[] = {
      {"tarvane", "ACTIVE_HELP", "TARVANE_ACTIVE_HELP"},
      {"tarvane", "COMPLETION_DESCRIPTIONS", "TARVANE_COMPLETION_DESCRIPTIONS"},
      {"my-tool.v2", "ACTIVE_HELP", "MY_TOOL_V2_ACTIVE_HELP"},
      {"t\xc3\xa4r", "X", "T_R_X"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramVariable(c.program, c.suffix), c.expected);
}

}  // namespace
