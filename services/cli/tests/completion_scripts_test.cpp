// The texts of the completion scripts: what is filled in, and the parts of the PowerShell
// script, which no shell here can run.
#include "commandline/completion_scripts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using tarvane::commandline::completionScript;
using tarvane::commandline::programVariable;
using tarvane::commandline::Shell;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks the generated completion scripts purely as text. Each test asks completionScript for a
// shell, a program name and a choice about descriptions, then searches the returned string. Rules
// common to every shell loop over this list, so a new shell is covered only once it is added here;
// rules for a single shell name it directly. The two small helpers serve those loops, one undoing
// a substitution so that two variants can be compared, the other finding placeholders that were
// not filled in.
constexpr Shell allShells[] = {Shell::bash, Shell::zsh, Shell::fish, Shell::powershell};

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(CompletionScripts, HeaderLineNamesShellAndProgram) {
  EXPECT_THAT(completionScript(Shell::bash, "tarvane", true),
              StartsWith("# bash completion for tarvane                              "
                         "-*- shell-script -*-\n"));
  EXPECT_THAT(completionScript(Shell::fish, "tarvane", true),
              StartsWith("# fish completion for tarvane                              "
                         "-*- shell-script -*-\n"));
  EXPECT_THAT(completionScript(Shell::powershell, "tarvane", true),
              StartsWith("# powershell completion for tarvane                              "
                         "-*- shell-script -*-\n"));
  // zsh reads its two registration lines first.
  EXPECT_THAT(completionScript(Shell::zsh, "tarvane", true),
              StartsWith("#compdef tarvane\ncompdef _tarvane tarvane\n\n"
                         "# zsh completion for tarvane                              "
                         "-*- shell-script -*-\n"));
}

TEST(CompletionScripts, NoDescriptionsChangesOnlyTheRequestName) {
  for (Shell shell : allShells) {
    auto with = completionScript(shell, "tarvane", true);
    auto without = completionScript(shell, "tarvane", false);
    EXPECT_THAT(with, HasSubstr("__complete"));
    // "__complete" is also the beginning of "__completeNoDesc", so the check above would pass for
    // either name; this one tells them apart.
    EXPECT_THAT(with, Not(HasSubstr("__completeNoDesc")));
    EXPECT_THAT(without, HasSubstr("__completeNoDesc"));
    // Renaming the request back must give the other script exactly, which proves that nothing else
    // differs.
    EXPECT_EQ(replaceAll(without, "__completeNoDesc", "__complete"), with);
  }
}

// A mark left in a script: "@", upper-case letters, "@".
bool hasMark(const std::string& text) {
  // Moves on by one character rather than past the closing "@", because that one may open the next
  // mark: in "@a@PROG@" the first "@" leads nowhere and the second starts a real mark.
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    auto end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", at + 1);
    // At least one letter is required, so "@@" is no mark. The npos test has to come before
    // text[end] is read.
    if (end != at + 1 && end != std::string::npos && text[end] == '@') return true;
  }
  return false;
}

TEST(CompletionScripts, EveryMarkIsFilledIn) {
  // Shows that the helper can find a mark at all; otherwise the loop's EXPECT_FALSE could pass
  // without meaning.
  EXPECT_TRUE(hasMark("a @PROG@ b"));
  for (Shell shell : allShells) {
    auto text = completionScript(shell, "tarvane", true);
    EXPECT_FALSE(hasMark(text)) << text;
    EXPECT_THAT(text, HasSubstr("BASH_COMP_DEBUG_FILE"));
  }
}

TEST(CompletionScripts, NamesDerivedFromTheProgram) {
  // Punctuation becomes "_" in fish function and variable names, but the registered command keeps
  // "my-tool:x", as the user types it.
  auto fish = completionScript(Shell::fish, "my-tool:x", true);
  EXPECT_THAT(fish, HasSubstr("function __my_tool_x_fetch\n"));
  EXPECT_THAT(fish, HasSubstr("complete -c my-tool:x -e\n"));
  EXPECT_THAT(fish, HasSubstr("set -lx MY_TOOL_X_ACTIVE_HELP 0;"));
  auto powershell = completionScript(Shell::powershell, "my-tool:x", true);
  EXPECT_THAT(powershell, HasSubstr("${__my_tool_xCompleterBlock}"));
  EXPECT_THAT(powershell, HasSubstr("$env:MY_TOOL_X_ACTIVE_HELP = 0"));
  // In bash the function name keeps the punctuation too.
  auto bash = completionScript(Shell::bash, "my-tool:x", true);
  EXPECT_THAT(bash, HasSubstr("-F __my-tool:x_complete my-tool:x\n"));
}

TEST(CompletionScripts, PowerShellParts) {
  auto text = completionScript(Shell::powershell, "tarvane", true);
  for (const char* part :
       {// registration for the native command, with the completer block in a variable
        "[scriptblock]${__tarvaneCompleterBlock} = {",
        "Register-ArgumentCompleter -Native -CommandName \"tarvane\" -ScriptBlock "
        "${__tarvaneCompleterBlock}",
        // the request: the program as typed, evaluated, standard error discarded
        "$program, $arguments = $line.Split(\" \", 2)",
        "$request = \"& $program __complete $arguments\"",
        "Invoke-Expression -Command $request 2>$null",
        // an empty last word, quoted for the legacy argument passing
        "[version]\"7.2.0\"", "$PSNativeCommandArgumentPassing -eq \"Legacy\"",
        "$request += ' `\"`\"'",
        // active help off, "=" options, the directive bits, escaping and the Tab modes
        "$env:TARVANE_ACTIVE_HELP = 0", "$wordToComplete -like \"--*=*\"", "$errorBit = 1",
        "$noSpaceBit = 2", "$noFileBit = 4", "$extensionBit = 8", "$directoryBit = 16",
        "$keepOrderBit = 32", "Sort-Object -Property Name",
        "$_ -replace '(\\s|[#@$;,''{}()\"`|<>&])', '`$1'", "\"Complete\" {", "\"MenuComplete\" {",
        "$env:BASH_COMP_DEBUG_FILE"}) {
    // Each fragment is looked up separately, so their order in the script is not checked.
    EXPECT_THAT(text, HasSubstr(part));
  }
}

// Letters are put in upper case, digits stay and other characters become "_": "my-tool.v2" gives
// "MY_TOOL_V2", then "_" and the suffix. In the last row a two-byte UTF-8 letter yields a single
// underscore, so the replacement is not made byte by byte.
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
  for (const auto& c : cases) EXPECT_EQ(programVariable(c.program, c.suffix), c.expected);
}

}  // namespace
