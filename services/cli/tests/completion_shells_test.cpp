// The completion scripts in real shells: bash (with and without the bash-completion package),
// zsh (its completion system driven through a pseudo-terminal) and fish (`complete -C`). A stub
// program named "tarvane" on PATH answers every request with a canned answer and logs the words
// it was given, so that each case shows both what the script asked and what it made of the answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commandline/completion_scripts.hpp"
#include "testing/process.hpp"
#include "testing/skip.hpp"
#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using tarvane::commandline::CompletionScript;
using tarvane::commandline::Shell;
using tarvane::testing::CleanEnvironment;
using tarvane::testing::RunProcess;
using tarvane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Logs its words as "[w1][w2]...", plus the active-help variable when it is set, and answers
// with the file named by STUB_ANSWER. Its standard error must never reach the shell.
constexpr const char* stubProgram = R"(#!/bin/sh
{
  for a in "$@"; do printf '[%s]' "$a"; done
  if [ -n "${TARVANE_ACTIVE_HELP+x}" ]; then printf ' TARVANE_ACTIVE_HELP=%s' "$TARVANE_ACTIVE_HELP"; fi
  printf '\n'
} >>"$STUB_LOG"
cat "$STUB_ANSWER"
echo "noise on standard error" >&2
)";

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private directory with the stub in bin/, a work directory with a few files for the file
// name fallbacks, and the script of one shell.
class Harness {
 public:
  explicit Harness(Shell shell, bool descriptions = true) {
    fs::create_directories(bin());
    fs::create_directories(work() / "sub" / "inner");
    WriteFile(work() / "notes.json", "");
    WriteFile(work() / "notes.txt", "");
    WriteFile(work() / "sub" / "deep.yaml", "");
    WriteFile(bin() / "tarvane", stubProgram);
    fs::permissions(bin() / "tarvane", fs::perms::owner_all);
    WriteFile(script(), CompletionScript(shell, "tarvane", descriptions));
    WriteFile(log(), "");
  }

  // Puts the built program in place of the stub, with the script it prints itself.
  void UseBuiltProgram(const std::string& shellName) const {
    fs::remove(bin() / "tarvane");
    fs::create_symlink(fs::absolute(TARVANE_BINARY), bin() / "tarvane");
    auto r = RunProcess({TARVANE_BINARY, "completion", shellName},
                        {.env = CleanEnvironment(root().string())});
    EXPECT_EQ(r.status, 0) << r.err;
    WriteFile(script(), r.out);
  }

  fs::path root() const { return dir_.Path(); }
  fs::path bin() const { return root() / "bin"; }
  fs::path work() const { return root() / "work"; }
  fs::path script() const { return root() / "script"; }
  fs::path log() const { return root() / "requests.log"; }
  std::string requests() const { return ReadFile(log()); }

  // Runs `argv` in the work directory with the stub first on PATH.
  tarvane::testing::ProcessResult Run(const std::vector<std::string>& argv,
                                      const std::string& answer,
                                      std::vector<std::string> extra = {}) const {
    WriteFile(root() / "answer", answer);
    std::vector<std::string> env;
    for (auto& entry : CleanEnvironment(root().string())) {
      if (entry.starts_with("PATH=")) entry = "PATH=" + bin().string() + ":/usr/bin:/bin";
      env.push_back(entry);
    }
    env.push_back("STUB_LOG=" + log().string());
    env.push_back("STUB_ANSWER=" + (root() / "answer").string());
    env.push_back("SCRIPT=" + script().string());
    env.insert(env.end(), extra.begin(), extra.end());
    return RunProcess(argv, {.env = env, .cwd = work().string()});
  }

 private:
  TempDir dir_;
};

// The shells run no code of the tool's libraries, so these tests are left out of a sanitizer
// build.
class ShellTest : public ::testing::Test {};

template <typename Case>
class ShellCases : public ShellTest, public ::testing::WithParamInterface<Case> {};

// ---------------------------------------------------------------------------------------------
// bash: the registered function is called as bash calls it, with COMP_WORDS split the way
// readline splits them (":" and "=" are word breaks), and COMPREPLY is printed. `compopt` only
// works inside a real completion, so a function stands in for it and prints its arguments.

constexpr const char* bashDriver = R"(
set -f
if [[ $WITH_BASH_COMPLETION == 1 ]]; then
  source /usr/share/bash-completion/bash_completion
fi
source "$SCRIPT"
compopt() { local IFS=' '; printf 'compopt %s\n' "$*"; }
COMP_LINE=$LINE
COMP_POINT=${#LINE}
COMP_WORDS=($(sed -E 's/[=:]+/ & /g' <<<"$LINE"))
[[ $LINE =~ [[:space:]]$ ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_TYPE=${TYPE:-9}
registration=$(complete -p tarvane)
function=${registration##*-F }
function=${function%% *}
"$function" tarvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
for reply in "${COMPREPLY[@]}"; do printf '<%s>\n' "$reply"; done
)";

struct BashCase {
  const char* name;
  const char* line;
  const char* answer;
  const char* request;  // what the stub logged
  const char* shown;    // compopt calls and COMPREPLY, as the driver prints them
  std::vector<std::string> env = {};
};

const std::vector<BashCase> kBashCases = {
    {"CommandPrefix", "tarvane instances d", "delete\tDelete one\n:4\n",
     "[__complete][instances][d]\n", "compopt +o default\n<delete>\n"},
    {"EmptyWordAlignsDescriptions", "tarvane instances ",
     "create\tCreate one\ndelete\tDelete one\nget\tShow one\n:4\n", "[__complete][instances][]\n",
     "compopt +o default\n<create  (Create one)>\n<delete  (Delete one)>\n<get     (Show one)>\n"},
    {"OptionWithoutEquals", "tarvane instances list --a",
     "--all\tfollow every page\n--api-url\tAPI address\n:4\n",
     "[__complete][instances][list][--a]\n",
     "compopt +o default\n<--all      (follow every page)>\n<--api-url  (API address)>\n"},
    {"OptionValueAfterEquals", "tarvane --output=j", "json\tJSON document\ntable\tTable\n:4\n",
     "[__complete][--output=j]\n", "compopt +o default\n<json>\n"},
    {"ValueAfterDoubleDash", "tarvane instances get -- -x", "-x1\tthe identifier\n:0\n",
     "[__complete][instances][get][--][-x]\n", "<-x1>\n"},
    {"WordWithColon", "tarvane get zone:eu", "zone:eu-1\tfirst\n:4\n",
     "[__complete][get][zone:eu]\n", "compopt +o default\n<eu-1>\n"},
    {"ColonInDescription", "tarvane -", "--output\toutput: table or json\n-o\toutput: short\n:4\n",
     "[__complete][-]\n",
     "compopt +o default\n<--output  (output: table or json)>\n<-o        (output: short)>\n"},
    {"NoFileCompletionWithoutCandidates", "tarvane instances x", ":4\n",
     "[__complete][instances][x]\n", "compopt +o default\n"},
    {"NoSpace", "tarvane --out", "--output=\tthe output\n:2\n", "[__complete][--out]\n",
     "compopt -o nospace\n<--output=>\n"},
    {"KeepOrder", "tarvane ", "zeta\nalpha\n:36\n", "[__complete][]\n",
     "compopt +o default\ncompopt -o nosort\n<zeta>\n<alpha>\n"},
    {"ErrorOffersNothing", "tarvane bogus ", "leftover\n:1\n", "[__complete][bogus][]\n", ""},
    {"NoDirectiveLine", "tarvane a", "alpha\n", "[__complete][a]\n", "<alpha>\n"},
    {"DescriptionsCutToColumns",
     "tarvane instances ",
     "create\tCreate one of instances from a JSON body\nget\tShow one\n:4\n",
     "[__complete][instances][]\n",
     "compopt +o default\n<create  (Create one of insta…)>\n<get     (Show one)>\n",
     {"COLUMNS=30"}},
    {"NarrowTerminalDoesNotAlign",
     "tarvane instances ",
     "create\tCreate one\nget\tShow one\n:4\n",
     "[__complete][instances][]\n",
     "compopt +o default\n<create>\n<get  (Sh…)>\n",
     {"COLUMNS=10"}},
    {"MenuCompletionDropsDescriptions",
     "tarvane instances ",
     "create\tCreate one\nget\tShow one\n:4\n",
     "[__complete][instances][]\n",
     "compopt +o default\n<create>\n<get>\n",
     {"TYPE=37"}},
    {"ActiveHelpWaitsForSecondTab", "tarvane instances ",
     "_activeHelp_ pick a command\ncreate\tCreate one\n:4\n", "[__complete][instances][]\n",
     "compopt +o default\n<create>\n"},
    {"ActiveHelpOnSecondTab",
     "tarvane instances ",
     "_activeHelp_ pick a command\ncreate\tCreate one\n:4\n",
     "[__complete][instances][]\n",
     "compopt +o default\n\npick a command\ntarvane instances <create>\n",
     {"TYPE=63"}},
    {"VariablesInTheLineAreExpanded",
     "tarvane get $ZONE",
     "eu-1\n:4\n",
     "[__complete][get][eu]\n",
     "compopt +o default\n",
     {"ZONE=eu"}},
    // bash replaces what follows the open quote and closes it: values written for the quote.
    {"OpenDoubleQuote", "tarvane \"inst", "instances\tVirtual machines\n:4\n",
     "[__complete][inst]\n", "compopt +o default\n<instances>\n"},
    {"OpenDoubleQuoteEscapes", "tarvane get \"my", "my $x\"y`z\\w\n:4\n", "[__complete][get][my]\n",
     "compopt +o default\n<my \\$x\\\"y\\`z\\\\w>\n"},
    {"OpenSingleQuote", "tarvane get 'it", "it's\n:4\n", "[__complete][get][it]\n",
     "compopt +o default\n<it'\\''s>\n"},
    {"OpenQuoteInsideTheWord", "tarvane get x\"i", "xid\n:4\n", "[__complete][get][xi]\n",
     "compopt +o default\n<id>\n"},
    {"OptionValueInAnOpenQuote", "tarvane --output=\"j", "json\tJSON document\n:4\n",
     "[__complete][--output=j]\n", "compopt +o default\n<json>\n"},
    // "=" breaks words for bash: only the part after it is replaced.
    {"EqualsInAWord", "tarvane get a=", "a=b\n:4\n", "[__complete][get][a=]\n",
     "compopt +o default\n<b>\n"},
};

void PrintTo(const BashCase& c, std::ostream* os) {
  *os << c.name;
}

using BashCompletion = ShellCases<std::tuple<BashCase, bool>>;
using BashCompletionScript = ShellTest;

TEST_P(BashCompletion, AnswersAsExpected) {
  const auto& [c, withPackage] = GetParam();
  Harness h(Shell::kBash);
  auto env = c.env;
  env.push_back(std::string("LINE=") + c.line);
  env.push_back(std::string("WITH_BASH_COMPLETION=") + (withPackage ? "1" : "0"));
  auto r = h.Run({"/bin/bash", "--norc", "--noprofile", "-c", bashDriver}, c.answer, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(h.requests(), c.request);
  EXPECT_EQ(r.out, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, BashCompletion,
                         ::testing::Combine(::testing::ValuesIn(kBashCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_WithPackage" : "_Minimal");
                         });

TEST_F(BashCompletionScript, RegistersWithDefaultFallback) {
  Harness h(Shell::kBash);
  auto r = h.Run(
      {"/bin/bash", "--norc", "--noprofile", "-c", "source \"$SCRIPT\"; complete -p tarvane"}, "");
  EXPECT_EQ(r.out, "complete -o default -F __tarvane_complete tarvane\n");
}

TEST_F(BashCompletionScript, FileFallbacksOfTheDirective) {
  Harness h(Shell::kBash);
  struct Case {
    const char* answer;
    const char* line;
    const char* shown;
  } cases[] = {
      // Extensions: matching files plus directories to descend into.
      {"json\nyaml\n:8\n", "tarvane -f ", "compopt -o filenames\n<notes.json>\n<sub>\n"},
      {"json\nyaml\n:8\n", "tarvane -f s", "compopt -o filenames\n<sub>\n"},
      // Directories only, inside the first candidate when there is one.
      {":16\n", "tarvane dir ", "compopt -o filenames\n<sub>\n"},
      {"sub\n:16\n", "tarvane dir ", "compopt -o filenames\n<inner>\n"},
  };
  for (bool withPackage : {true, false}) {
    for (const auto& c : cases) {
      auto r = h.Run({"/bin/bash", "--norc", "--noprofile", "-c", bashDriver}, c.answer,
                     {std::string("LINE=") + c.line,
                      std::string("WITH_BASH_COMPLETION=") + (withPackage ? "1" : "0")});
      EXPECT_EQ(r.out, c.shown) << c.answer << " " << c.line << " package " << withPackage;
    }
  }
}

TEST_F(BashCompletionScript, WithoutDescriptionsAsksTheOtherRequestAndTraces) {
  Harness h(Shell::kBash, false);
  auto trace = h.root() / "trace.log";
  auto r = h.Run({"/bin/bash", "--norc", "--noprofile", "-c", bashDriver}, "get\n:4\n",
                 {"LINE=tarvane instances g", "WITH_BASH_COMPLETION=1",
                  "BASH_COMP_DEBUG_FILE=" + trace.string()});
  EXPECT_EQ(h.requests(), "[__completeNoDesc][instances][g]\n");
  EXPECT_EQ(r.out, "compopt +o default\n<get>\n");
  EXPECT_THAT(ReadFile(trace), HasSubstr("tarvane __completeNoDesc instances g"));
}

// ---------------------------------------------------------------------------------------------
// A shell at its prompt: an interactive shell in a pseudo-terminal (zsh's zpty) with the script
// loaded. The line is typed, Tab pressed, then a key bound to a command that writes the edited
// line to a file. Prints "BUFFER<line>" and the screen after the Tab press (escape sequences and
// blanks at line ends removed). What readline makes of the replies inside an open quote, and
// what a shell prints while it completes, show only here.

constexpr const char* promptDriver = R"(
zmodload zsh/zpty
rm -f $OUT
zpty z "${(z)START}"
zpty -w z "$SETUP"
zpty -w z "$READY"
seen=
for i in {1..400}; do
  while zpty -r -t z chunk; do seen+=$chunk; done
  [[ $seen == *READY42*'> '* ]] && break
  sleep 0.025
done
zpty -w -n z "$LINE"$'\t'$'\C-x\C-p'
for i in {1..400}; do
  [[ -s $OUT ]] && break
  sleep 0.025
done
screen=
while zpty -r -t z chunk; do screen+=$chunk; done
zpty -d z
cat $OUT
screen=${screen//$'\r'/}
screen=${screen//$'\e'\[[0-9;?]#[a-zA-Z]/}
print -r -- "${(F)${(@f)screen}%%[[:space:]]#}"
)";

// How promptDriver starts and sets up each shell. zsh runs compinit, whose dump (kept beside
// the build's binaries) takes seconds to build: every test after the first reuses it. bash
// runs with the bash-completion package loaded first when `withPackage` is set.
std::vector<std::string> PromptEnvironment(const Harness& h, Shell shell,
                                           bool withPackage = false) {
  std::vector<std::string> env = {"TERM=dumb", "COLUMNS=80", "LINES=40",
                                  "OUT=" + (h.root() / "buffer").string()};
  if (shell == Shell::kZsh) {
    env.push_back("ZDUMP=" + (fs::path(TARVANE_BINARY).parent_path() / "zcompdump-tests").string());
    env.push_back("START=/usr/bin/zsh -f -i");
    env.push_back(
        "SETUP=autoload -U compinit; if [[ -s $ZDUMP ]]; then compinit -C -u -d $ZDUMP; "
        "else compinit -u -d $ZDUMP.$$ && mv -f $ZDUMP.$$ $ZDUMP; fi; "
        "source $SCRIPT; PS1='> '; unsetopt beep; "
        "dump() { print -r -- \"BUFFER<$BUFFER>\" >$OUT; }; zle -N dump; bindkey '^X^P' dump");
    env.push_back("READY=print READY$((6*7))");
  } else if (shell == Shell::kBash) {
    env.push_back("START=/bin/bash --norc --noprofile -i");
    std::string setup = "SETUP=";
    if (withPackage) setup += "source /usr/share/bash-completion/bash_completion; ";
    env.push_back(setup +
                  "source \"$SCRIPT\"; PS1='> '; "
                  "dump() { printf 'BUFFER<%s>\\n' \"$READLINE_LINE\" >\"$OUT\"; }; "
                  "bind -x '\"\\C-x\\C-p\": dump'");
    env.push_back("READY=echo READY$((6*7))");
  } else {
    env.push_back("START=/usr/bin/fish --no-config -i");
    env.push_back(
        "SETUP=source $SCRIPT; function fish_prompt; echo '> '; end; "
        "bind \\cx\\cp 'echo BUFFER\\<(commandline)\\> >$OUT'");
    env.push_back("READY=echo READY(math 6 '*' 7)");
  }
  return env;
}

// Types `line` and Tab at the prompt of the shell that `env` sets up; the program answers
// `answer`.
tarvane::testing::ProcessResult TypeAtThePrompt(Harness& h, std::vector<std::string> env,
                                                const std::string& line,
                                                const std::string& answer) {
  env.push_back("LINE=" + line);
  return h.Run({"/usr/bin/zsh", "-f", "-c", promptDriver}, answer, env);
}

struct ZshCase {
  const char* name;
  const char* line;
  const char* answer;
  const char* request;
  const char* buffer;                    // the line after the Tab press
  std::vector<std::string> screen = {};  // lines expected on the screen
  std::vector<std::string> absent = {};  // texts that must not be on it
};

const std::vector<ZshCase> kZshCases = {
    {"CommandPrefix", "tarvane ins", "instances\tVirtual machines\n:4\n", "[__complete][ins]\n",
     "tarvane instances "},
    {"ListsWithDescriptions",
     "tarvane instances ",
     "create\tCreate one\ndelete\tDelete one\nget\tShow one\n:4\n",
     "[__complete][instances][]\n",
     "tarvane instances ",
     {"create  -- Create one", "delete  -- Delete one", "get     -- Show one"},
     {"notes.json"}},
    {"CommonPrefix", "tarvane ins", "instances\tVirtual machines\ninstance-groups\tGroups\n:4\n",
     "[__complete][ins]\n", "tarvane instance"},
    {"OptionWithoutEquals", "tarvane instances list --a", "--all\tfollow every page\n:4\n",
     "[__complete][instances][list][--a]\n", "tarvane instances list --all "},
    {"OptionValueAfterEquals", "tarvane --output=j", "json\tJSON document\n:4\n",
     "[__complete][--output=j]\n", "tarvane --output=json "},
    {"ValueAfterDoubleDash", "tarvane get -- -x", "-x1\tthe identifier\n:0\n",
     "[__complete][get][--][-x]\n", "tarvane get -- -x1 "},
    {"WordWithColon", "tarvane get zone:e", "zone:eu-1\tfirst: of them\n:4\n",
     "[__complete][get][zone:e]\n", "tarvane get zone:eu-1 "},
    {"ColonInDescription",
     "tarvane -",
     "--output\toutput: table or json\n-p\tproject\n:4\n",
     "[__complete][-]\n",
     "tarvane -",
     {"--output  -- output: table or json", "-p        -- project"}},
    {"NoFileCompletion", "tarvane get n", ":4\n", "[__complete][get][n]\n", "tarvane get n"},
    {"FileNamesWithoutDirective", "tarvane get notes.j", ":0\n", "[__complete][get][notes.j]\n",
     "tarvane get notes.json "},
    {"FileNamesWhenNothingMatches", "tarvane get notes.j", "other\n:0\n",
     "[__complete][get][notes.j]\n", "tarvane get notes.json "},
    {"NoSpace", "tarvane --out", "--output=\tthe output\n:2\n", "[__complete][--out]\n",
     "tarvane --output="},
    {"SortedByDefault",
     "tarvane ",
     "zeta\nalpha\n:4\n",
     "[__complete][]\n",
     "tarvane ",
     {"alpha  zeta"}},
    {"KeepOrder",
     "tarvane ",
     "zeta\nalpha\n:36\n",
     "[__complete][]\n",
     "tarvane ",
     {"zeta   alpha"}},
    {"ErrorOffersNothing", "tarvane notes.j", "notes.jsonx\n:1\n", "[__complete][notes.j]\n",
     "tarvane notes.j"},
    {"ExtensionFilter", "tarvane -f no", "json\n:8\n", "[__complete][-f][no]\n",
     "tarvane -f notes.json "},
    {"DirectoriesOnly", "tarvane dir ", ":16\n", "[__complete][dir][]\n", "tarvane dir sub/"},
    {"DirectoriesInsideTheFirstCandidate", "tarvane dir ", "sub\n:16\n", "[__complete][dir][]\n",
     "tarvane dir inner/"},
    {"OpenDoubleQuote", "tarvane \"inst", "instances\tVirtual machines\n:4\n",
     "[__complete][inst]\n", "tarvane \"instances\" "},
    {"OpenSingleQuote", "tarvane get 'it", "it's\n:4\n", "[__complete][get][it]\n",
     "tarvane get 'it'\\''s' "},
    {"ActiveHelpAsMessage",
     "tarvane instances ",
     "_activeHelp_ pick a command\ncreate\tCreate one\nget\tShow one\n:4\n",
     "[__complete][instances][]\n",
     "tarvane instances ",
     {"pick a command", "--", "create  -- Create one"}},
};

void PrintTo(const ZshCase& c, std::ostream* os) {
  *os << c.name;
}

using ZshCompletion = ShellCases<ZshCase>;
using ZshCompletionScript = ShellTest;

TEST_P(ZshCompletion, AnswersAsExpected) {
  const auto& c = GetParam();
  Harness h(Shell::kZsh);
  auto r = TypeAtThePrompt(h, PromptEnvironment(h, Shell::kZsh), c.line, c.answer);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(h.requests(), c.request);
  auto newline = r.out.find('\n');
  EXPECT_EQ(r.out.substr(0, newline), std::string("BUFFER<") + c.buffer + ">") << r.out;
  for (const auto& text : c.screen) EXPECT_THAT(r.out, HasSubstr(text));
  for (const auto& text : c.absent) EXPECT_THAT(r.out, Not(HasSubstr(text)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZshCompletion, ::testing::ValuesIn(kZshCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZshCompletionScript, SourcingRegistersWithoutRunning) {
  Harness h(Shell::kZsh);
  auto r = h.Run({"/usr/bin/zsh", "-f", "-c",
                  "compdef() { print -r -- compdef $@; }; source $SCRIPT; whence -w _tarvane"},
                 ":4\n");
  EXPECT_EQ(r.out, "compdef _tarvane tarvane\n_tarvane: function\n");
  EXPECT_EQ(h.requests(), "");
}

// ---------------------------------------------------------------------------------------------
// fish: `complete -C` computes the completions of a line with every rule loaded.

struct FishCase {
  const char* name;
  const char* line;
  const char* answer;
  const char* request;
  const char* shown;
};

const std::vector<FishCase> kFishCases = {
    {"CommandPrefix", "tarvane instances d", "create\tCreate one\ndelete\tDelete one\n:4\n",
     "[__complete][instances][d] TARVANE_ACTIVE_HELP=0\n", "delete\tDelete one\n"},
    {"EmptyWord", "tarvane instances ", "create\tCreate one\nget\tShow one\n:4\n",
     "[__complete][instances][] TARVANE_ACTIVE_HELP=0\n", "create\tCreate one\nget\tShow one\n"},
    {"OptionWithoutEquals", "tarvane instances list --a", "--all\tfollow every page\n:4\n",
     "[__complete][instances][list][--a] TARVANE_ACTIVE_HELP=0\n", "--all\tfollow every page\n"},
    {"OptionValueAfterEquals", "tarvane --output=j", "json\tJSON document\ntable\tTable\n:4\n",
     "[__complete][--output=j] TARVANE_ACTIVE_HELP=0\n", "--output=json\tJSON document\n"},
    {"ValueAfterDoubleDash", "tarvane get -- -x", "-x1\tthe identifier\n:0\n",
     "[__complete][get][--][-x] TARVANE_ACTIVE_HELP=0\n", "-x1\tthe identifier\n"},
    {"WordWithColon", "tarvane get zone:e", "zone:eu-1\tfirst: of them\n:4\n",
     "[__complete][get][zone:e] TARVANE_ACTIVE_HELP=0\n", "zone:eu-1\tfirst: of them\n"},
    {"NoFileCompletion", "tarvane get n", ":4\n", "[__complete][get][n] TARVANE_ACTIVE_HELP=0\n",
     ""},
    {"FileNamesWhenNothingMatches", "tarvane get notes.j", "other\n:0\n",
     "[__complete][get][notes.j] TARVANE_ACTIVE_HELP=0\n", "notes.json\n"},
    {"NoSpaceAddsASecondCandidate", "tarvane --out", "--output\tthe output\n:2\n",
     "[__complete][--out] TARVANE_ACTIVE_HELP=0\n", "--output\tthe output\n--output.\n"},
    {"NoSpaceNotNeededAfterEquals", "tarvane --out", "--output=\tthe output\n:2\n",
     "[__complete][--out] TARVANE_ACTIVE_HELP=0\n", "--output=\tthe output\n"},
    {"SortedByDefault", "tarvane ", "zeta\nalpha\n:4\n", "[__complete][] TARVANE_ACTIVE_HELP=0\n",
     "alpha\nzeta\n"},
    {"KeepOrder", "tarvane ", "zeta\nalpha\n:36\n", "[__complete][] TARVANE_ACTIVE_HELP=0\n",
     "zeta\nalpha\n"},
    {"ErrorFallsBackToFileNames", "tarvane notes.j", "notes.jsonx\n:1\n",
     "[__complete][notes.j] TARVANE_ACTIVE_HELP=0\n", "notes.json\n"},
    {"FileFiltersBecomeFileNames", "tarvane -f notes.t", "json\n:8\n",
     "[__complete][-f][notes.t] TARVANE_ACTIVE_HELP=0\n", "notes.txt\n"},
    {"EmptyLinesAfterTheDirective", "tarvane a", "alpha\n:4\n\n\n",
     "[__complete][a] TARVANE_ACTIVE_HELP=0\n", "alpha\n"},
    // A quote left open is closed for the request, and fish prints no parse error.
    {"OpenDoubleQuote", "tarvane \"inst", "instances\tVirtual machines\n:4\n",
     "[__complete][inst] TARVANE_ACTIVE_HELP=0\n", "instances\tVirtual machines\n"},
    {"OpenSingleQuote", "tarvane get 'it", "it's\n:4\n",
     "[__complete][get][it] TARVANE_ACTIVE_HELP=0\n", "it's\n"},
    {"OpenQuoteFallsBackToFileNames", "tarvane instances create -f \"notes.j", ":0\n",
     "[__complete][instances][create][-f][notes.j] TARVANE_ACTIVE_HELP=0\n", "notes.json\n"},
    {"EscapedSpace", "tarvane get my\\ v", "my vol\n:4\n",
     "[__complete][get][my v] TARVANE_ACTIVE_HELP=0\n", "my vol\n"},
    // A line that fish cannot parse even with its quote closed is not asked about.
    {"UnparsableLine", "tarvane get \"a\\", "never\n:4\n", "", ""},
};

void PrintTo(const FishCase& c, std::ostream* os) {
  *os << c.name;
}

using FishCompletion = ShellCases<FishCase>;
using FishCompletionScript = ShellTest;

TEST_P(FishCompletion, AnswersAsExpected) {
  const auto& c = GetParam();
  Harness h(Shell::kFish);
  auto r = h.Run({"/usr/bin/fish", "--no-config", "-c", "source $SCRIPT; complete -C $LINE"},
                 c.answer, {std::string("LINE=") + c.line});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(h.requests(), c.request);
  EXPECT_EQ(r.out, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, FishCompletion, ::testing::ValuesIn(kFishCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FishCompletionScript, ReplacesExistingCompletionsAndTraces) {
  Harness h(Shell::kFish, false);
  auto trace = h.root() / "trace.log";
  auto r = h.Run({"/usr/bin/fish", "--no-config", "-c",
                  "complete -c tarvane -f -a stale; source $SCRIPT; complete -C 'tarvane '"},
                 "fresh\n:4\n", {"BASH_COMP_DEBUG_FILE=" + trace.string()});
  EXPECT_EQ(r.out, "fresh\n");
  EXPECT_EQ(h.requests(), "[__completeNoDesc][] TARVANE_ACTIVE_HELP=0\n");
  EXPECT_THAT(ReadFile(trace), HasSubstr("tarvane __completeNoDesc ''"));
}

struct PromptCase {
  const char* line;
  const char* answer;
  const char* buffer;  // the line after the Tab press
};

void CompleteAtThePrompt(Shell shell, const std::vector<PromptCase>& cases,
                         bool withPackage = false) {
  Harness h(shell);
  auto env = PromptEnvironment(h, shell, withPackage);
  for (const auto& c : cases) {
    auto r = TypeAtThePrompt(h, env, c.line, c.answer);
    auto newline = r.out.find('\n');
    EXPECT_EQ(r.out.substr(0, newline), std::string("BUFFER<") + c.buffer + ">") << r.out;
    // No message about the request (a shell's error quotes it) and nothing the program wrote
    // on standard error.
    auto screen = r.out.substr(newline + 1);
    EXPECT_THAT(screen, Not(HasSubstr("__complete"))) << screen;
    EXPECT_THAT(screen, Not(HasSubstr("noise"))) << screen;
  }
}

TEST_F(ShellTest, BashAtThePrompt) {
  const std::vector<PromptCase> cases = {
      {"tarvane \"inst", "instances\tVirtual machines\n:4\n", "tarvane \"instances\" "},
      {"tarvane get 'it", "it's\n:4\n", "tarvane get 'it'\\''s' "},
      {"tarvane get \"my", "my $x\"y\n:4\n", "tarvane get \"my \\$x\\\"y\" "},
      {"tarvane instances create -f \"my f", "my file.json\n:0\n",
       "tarvane instances create -f \"my file.json\" "},
      {"tarvane --output=\"j", "json\n:4\n", "tarvane --output=\"json\" "},
      {"tarvane get a=", "a=b\n:4\n", "tarvane get a=b "},
      {"tarvane get zone:e", "zone:eu-1\n:4\n", "tarvane get zone:eu-1 "},
      {"tarvane get my\\ v", "my vol\n:4\n", "tarvane get my\\ vol "},
  };
  for (bool withPackage : {false, true}) {
    SCOPED_TRACE(withPackage ? "with bash-completion" : "without bash-completion");
    CompleteAtThePrompt(Shell::kBash, cases, withPackage);
  }
}

TEST_F(ShellTest, FishAtThePrompt) {
  CompleteAtThePrompt(
      Shell::kFish,
      {
          // The ordinary way to name a file with a space: nothing matches, and
          // the line stays as typed.
          {"tarvane instances create -f \"my f", ":0\n", "tarvane instances create -f \"my f"},
          {"tarvane \"inst", "instances\tVirtual machines\n:4\n", "tarvane \"instances\" "},
      });
}

// ---------------------------------------------------------------------------------------------
// Each shell with the script that the built program prints, asking the built program itself.

struct BuiltProgramCase {
  const char* line;
  const char* bash;  // as the bash driver prints it
  const char* fish;  // as `complete -C` prints it
};

const BuiltProgramCase kBuiltProgramCases[] = {
    {"tarvane ku", "compopt +o default\n<kubernetes-clusters>\n",
     "kubernetes-clusters\tManaged Kubernetes clusters\n"},
    {"tarvane instances list --a",
     "compopt +o default\n<--api-url  (API address (default https://api.tarvane.cloud))>\n"
     "<--all      (follow every page)>\n",
     "--all\tfollow every page\n--api-url\tAPI address (default https://api.tarvane.cloud)\n"},
    {"tarvane completion ",
     "compopt +o default\n"
     "<bash        (Generate the autocompletion script for bash)>\n"
     "<fish        (Generate the autocompletion script for fish)>\n"
     "<powershell  (Generate the autocompletion script for powershell)>\n"
     "<zsh         (Generate the autocompletion script for zsh)>\n",
     "bash\tGenerate the autocompletion script for bash\n"
     "fish\tGenerate the autocompletion script for fish\n"
     "powershell\tGenerate the autocompletion script for powershell\n"
     "zsh\tGenerate the autocompletion script for zsh\n"},
    // Option values are never offered: the shell falls back to file names.
    {"tarvane --output=n", "", "--output=notes.json\n--output=notes.txt\n"},
    {"tarvane instances get -- n", "", "notes.json\nnotes.txt\n"},
    {"tarvane instances x", "compopt +o default\n", ""},
    // A word begun with a quote gets what the program answers for its value.
    {"tarvane \"inst",
     "compopt +o default\n<instance-groups  (Instance groups (autoscaling))>\n"
     "<instances        (Virtual machines)>\n",
     "instances\tVirtual machines\ninstance-groups\tInstance groups (autoscaling)\n"},
};

TEST_F(ShellTest, BashWithTheBuiltProgram) {
  Harness h(Shell::kBash);
  h.UseBuiltProgram("bash");
  for (const auto& c : kBuiltProgramCases) {
    auto r = h.Run({"/bin/bash", "--norc", "--noprofile", "-c", bashDriver}, "",
                   {std::string("LINE=") + c.line, "WITH_BASH_COMPLETION=1", "COLUMNS=200"});
    EXPECT_EQ(r.err, "") << c.line;
    EXPECT_EQ(r.out, c.bash) << c.line;
  }
}

TEST_F(ShellTest, FishWithTheBuiltProgram) {
  Harness h(Shell::kFish);
  h.UseBuiltProgram("fish");
  for (const auto& c : kBuiltProgramCases) {
    auto r = h.Run({"/usr/bin/fish", "--no-config", "-c", "source $SCRIPT; complete -C $LINE"}, "",
                   {std::string("LINE=") + c.line});
    EXPECT_EQ(r.err, "") << c.line;
    EXPECT_EQ(r.out, c.fish) << c.line;
  }
}

TEST_F(ShellTest, ZshWithTheBuiltProgram) {
  Harness h(Shell::kZsh);
  h.UseBuiltProgram("zsh");
  const struct {
    const char* line;
    const char* buffer;
  } cases[] = {
      {"tarvane ku", "tarvane kubernetes-clusters "},
      {"tarvane instances list --al", "tarvane instances list --all "},
      {"tarvane instances x", "tarvane instances x"},
      {"tarvane \"kub", "tarvane \"kubernetes-clusters\" "},
  };
  for (const auto& c : cases) {
    auto r = TypeAtThePrompt(h, PromptEnvironment(h, Shell::kZsh), c.line, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("BUFFER<") + c.buffer + ">") << r.out;
  }
}

// ---------------------------------------------------------------------------------------------
// PowerShell: pwsh takes seconds to start, so one process runs every case. It loads the script
// as a user does (`tarvane completion powershell | Out-String | Invoke-Expression`, with the
// built program first on PATH), then completes each line with TabExpansion2, choosing per case
// what Tab does in PSReadLine (the script shapes its results after it) and whether the stub or
// the built program answers. Prints per case "== name", the stub's log, and each result as
// <CompletionText|ListItemText|ToolTip> (file names as "<text> ProviderItem").

constexpr const char* pwshDriver = R"ps(
$ErrorActionPreference = 'Stop'
$stub = "$env:ROOT/bin"
$built = "$env:ROOT/built"
$env:PATH = "$built" + [IO.Path]::PathSeparator + $env:PATH
tarvane completion powershell | Out-String | Invoke-Expression
Set-Location "$env:ROOT/work"
function Case([string]$name, [string]$line, [string]$answer, [string]$tab, [int]$codePage,
              [bool]$showLine) {
  Set-PSReadLineKeyHandler -Key Tab -Function $tab
  $path = $built
  if ($answer -eq 'missing') {
    $path = "$env:ROOT/work"
  } elseif ($answer) {
    $path = $stub
    Set-Content -NoNewline -Path $env:STUB_ANSWER -Value $answer
  }
  $env:PATH = $path + [IO.Path]::PathSeparator + $env:BASE_PATH
  Set-Content -NoNewline -Path $env:STUB_LOG -Value ''
  "== $name"
  # With a code page, the completion runs with the console's output encoding set to it; the
  # code page found afterwards is printed.
  $saved = [Console]::OutputEncoding
  if ($codePage) {
    [Console]::OutputEncoding = [Text.Encoding]::GetEncoding($codePage)
  }
  try {
    $result = TabExpansion2 -inputScript $line -cursorColumn $line.Length
  } catch {
    $result = $null
    "error: $($_.Exception.Message)"
  }
  $after = [Console]::OutputEncoding.CodePage
  [Console]::OutputEncoding = $saved
  if ($codePage) {
    "code page $after"
  }
  Get-Content $env:STUB_LOG
  foreach ($m in $result.CompletionMatches) {
    if ($m.ResultType -eq 'ParameterValue') {
      "<$($m.CompletionText)|$($m.ListItemText)|$($m.ToolTip)>"
    } else {
      "<$($m.CompletionText)> $($m.ResultType)"
}
}
  $env:PATH = $built + [IO.Path]::PathSeparator + $env:BASE_PATH
  # The line as Tab leaves it with a single result.
  if ($showLine -and $result.CompletionMatches.Count -eq 1) {
    $m = $result.CompletionMatches[0]
    "line<" + $line.Remove($result.ReplacementIndex, $result.ReplacementLength).Insert(
      $result.ReplacementIndex, $m.CompletionText) + ">"
  }
}
. "$env:ROOT/cases.ps1"
)ps";

struct PowershellCase {
  const char* name;
  const char* line;
  const char* answer;  // the stub's answer; nullptr: the built program answers; "missing": none
  const char* request;
  const char* shown;
  const char* tab = "Complete";  // the PSReadLine function bound to Tab
  int codePage = 0;              // the console's output encoding during the completion
  bool showLine = false;         // also show the line as a single result leaves it
};

const std::vector<PowershellCase> kPowershellCases = {
    {"CommandPrefix", "tarvane instances d", "create\tCreate one\ndelete\tDelete one\n:4\n",
     "[__complete][instances][d] TARVANE_ACTIVE_HELP=0\n", "<delete |delete|delete>\n"},
    {"EmptyWordListsDescriptions", "tarvane instances ", "create\tCreate one\nget\tShow one\n:4\n",
     "[__complete][instances][] TARVANE_ACTIVE_HELP=0\n",
     "<create|create  (Create one)|create  (Create one)>\n<get|get     (Show one)|get     (Show "
     "one)>\n"},
    {"OptionValueAfterEquals", "tarvane --output=j", "json\tJSON document\ntable\tTable\n:4\n",
     "[__complete][--output=j] TARVANE_ACTIVE_HELP=0\n",
     "<--output=json |--output=json|--output=json>\n"},
    {"NoSpace", "tarvane --out", "--output=\tthe output\n:2\n",
     "[__complete][--out] TARVANE_ACTIVE_HELP=0\n", "<--output=|--output=|--output=>\n"},
    // Nothing to offer and no file names: the word stays as typed, or a space is added.
    {"NoFileCompletionKeepsTheWord", "tarvane instances my` x", ":4\n",
     "[__complete][instances][my x] TARVANE_ACTIVE_HELP=0\n", "<my` x|my` x|my` x>\n"},
    {"NoFileCompletionAfterASpace", "tarvane instances ", ":4\n",
     "[__complete][instances][] TARVANE_ACTIVE_HELP=0\n", "<| | >\nline<tarvane instances >\n",
     "Complete", 0, true},
    {"FileNamesWhenNothingMatches", "tarvane get notes.j", "other\n:0\n",
     "[__complete][get][notes.j] TARVANE_ACTIVE_HELP=0\n", "<./notes.json> ProviderItem\n"},
    {"ErrorOffersNothing", "tarvane get notes.j", "notes.json\n:1\n",
     "[__complete][get][notes.j] TARVANE_ACTIVE_HELP=0\n", "<notes.j|notes.j|notes.j>\n"},
    {"SortedByDefault", "tarvane ", "zeta\nalpha\n:4\n", "[__complete][] TARVANE_ACTIVE_HELP=0\n",
     "<alpha|alpha|alpha>\n<zeta|zeta|zeta>\n"},
    {"KeepOrder", "tarvane ", "zeta\nalpha\n:36\n", "[__complete][] TARVANE_ACTIVE_HELP=0\n",
     "<zeta|zeta|zeta>\n<alpha|alpha|alpha>\n"},
    {"ValuesWithSpacesAndQuotesEscaped", "tarvane get ", "my vol\tspace\nit's\tquote\na\"b\n:4\n",
     "[__complete][get][] TARVANE_ACTIVE_HELP=0\n",
     "<a`\"b|a\"b|a\"b>\n<it`'s|it's    (quote)|it's    (quote)>\n"
     "<my` vol|my vol  (space)|my vol  (space)>\n"},
    {"EscapedValueIsOneWord", "tarvane get my` vol ", "x\n:4\n",
     "[__complete][get][my vol][] TARVANE_ACTIVE_HELP=0\n", "<x |x|x>\n"},
    {"SingleQuotedWord", "tarvane get 'it", "it's\tquote\nother\n:4\n",
     "[__complete][get][it] TARVANE_ACTIVE_HELP=0\n", "<'it''s' |'it''s'|'it''s'>\n"},
    {"SingleQuotedWordWithAQuote", "tarvane get 'it''", "it's\tquote\nit'd\n:4\n",
     "[__complete][get][it'] TARVANE_ACTIVE_HELP=0\n",
     "<'it''d'|it'd|it'd>\n<'it''s'|it's  (quote)|it's  (quote)>\n"},
    {"DoubleQuotedWord", "tarvane get \"my", "my $x\tdollar\nmy vol\n:4\n",
     "[__complete][get][my] TARVANE_ACTIVE_HELP=0\n",
     "<\"my `$x\"|my $x   (dollar)|my $x   (dollar)>\n<\"my vol\"|my vol|my vol>\n"},
    {"QuoteStaysOpenWithNoSpace", "tarvane get 'it", "it's\n:6\n",
     "[__complete][get][it] TARVANE_ACTIVE_HELP=0\n", "<'it''s|'it''s|'it''s>\n"},
    {"MenuShowsDescriptionsAsToolTips", "tarvane instances ",
     "create\tCreate one\nget\tShow one\n:4\n", "[__complete][instances][] TARVANE_ACTIVE_HELP=0\n",
     "<create |create|Create one>\n<get |get|Show one>\n", "MenuComplete"},
    {"MenuNoSpace", "tarvane --out", "--output=\tthe output\n:2\n",
     "[__complete][--out] TARVANE_ACTIVE_HELP=0\n", "<--output=|--output=|the output>\n",
     "MenuComplete"},
    {"CyclingShowsNamesOnly", "tarvane instances ", "create\tCreate one\nget\tShow one\n:4\n",
     "[__complete][instances][] TARVANE_ACTIVE_HELP=0\n", "<create|create|create>\n<get|get|get>\n",
     "TabCompleteNext"},
    // The built program, pointed at the fake server.
    {"BuiltCommandPrefix", "tarvane ku", nullptr, "",
     "<kubernetes-clusters |kubernetes-clusters|kubernetes-clusters>\n"},
    {"BuiltNestedCommand", "tarvane kubernetes-clusters g", nullptr, "", "<get |get|get>\n"},
    {"BuiltOptions", "tarvane instances list --a", nullptr, "",
     "<--all|--all      (follow every page)|--all      (follow every page)>\n"
     "<--api-url|--api-url  (API address (default https://api.tarvane.cloud))|--api-url  (API "
     "address (default https://api.tarvane.cloud))>\n"},
    {"BuiltOptionName", "tarvane instances list --o", nullptr, "",
     "<--output |--output|--output>\n"},
    {"BuiltDescriptionsAsToolTips", "tarvane completion ", nullptr, "",
     "<bash |bash|Generate the autocompletion script for bash>\n"
     "<fish |fish|Generate the autocompletion script for fish>\n"
     "<powershell |powershell|Generate the autocompletion script for powershell>\n"
     "<zsh |zsh|Generate the autocompletion script for zsh>\n",
     "MenuComplete"},
    // Option values and identifiers are not offered: PowerShell lists file names.
    {"BuiltOptionValue", "tarvane --output=n", nullptr, "", ""},
    {"BuiltIdentifier", "tarvane instances get n", nullptr, "",
     "<./notes.json> ProviderItem\n<./notes.txt> ProviderItem\n"},
    {"BuiltNoFileCompletion", "tarvane instances x", nullptr, "", "<x|x|x>\n"},
    {"BuiltNothingAfterASpace", "tarvane completion bash ", nullptr, "",
     "<| | >\nline<tarvane completion bash >\n", "Complete", 0, true},
    {"BuiltNothingAfterASpaceInAMenu", "tarvane completion bash ", nullptr, "",
     "<| | >\nline<tarvane completion bash >\n", "MenuComplete", 0, true},
    // Under an OEM code page the answer is still read as UTF-8, and the code page is put back,
    // also when the request fails.
    {"AnswerReadAsUtf8", "tarvane instances ",
     "create\tCreate one of many \xe2\x80\xa6\nget\tShow one\n:4\n",
     "code page 437\n[__complete][instances][] TARVANE_ACTIVE_HELP=0\n",
     "<create |create|Create one of many \xe2\x80\xa6>\n<get |get|Show one>\n", "MenuComplete",
     437},
    {"FailedRequestRestoresTheCodePage", "tarvane instances x", "missing", "code page 437\n", "",
     "Complete", 437},
};

// Single quotes for PowerShell: the text as it is, quotes doubled.
std::string PowershellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

TEST_F(ShellTest, PowershellCompletion) {
  std::string pwsh = tarvane::testing::PwshPath();
  if (pwsh.empty()) {
    TARVANE_SKIP_OR_FAIL("no pwsh on PATH or in ~/.dotnet/tools, and TARVANE_PWSH is not set");
  }
  Harness h(Shell::kPowershell);
  fs::create_directories(h.root() / "built");
  fs::create_symlink(fs::absolute(TARVANE_BINARY), h.root() / "built" / "tarvane");
  std::string cases;
  for (const auto& c : kPowershellCases) {
    cases += std::string("Case ") + PowershellQuoted(c.name) + " " + PowershellQuoted(c.line) +
             " " + PowershellQuoted(c.answer ? c.answer : "") + " " + c.tab + " " +
             std::to_string(c.codePage) + (c.showLine ? " $true" : " $false") + "\n";
  }
  // The script without descriptions, loaded last, asks the other request.
  cases +=
      "tarvane completion powershell --no-descriptions | Out-String | Invoke-Expression\n"
      "Case NoDescriptions 'tarvane instances g' \"get`n:4`n\" Complete\n";
  WriteFile(h.root() / "cases.ps1", cases);
  WriteFile(h.root() / "driver.ps1", pwshDriver);

  tarvane::testing::FakeServer server;
  std::vector<std::string> env = tarvane::testing::ServerEnvironment(server);
  env.push_back("ROOT=" + h.root().string());
  env.push_back("BASE_PATH=/usr/bin:/bin");
  // The dotnet host of a global tool finds the runtime through these, when they are set.
  for (const char* name : {"DOTNET_ROOT", "DOTNET_ROOT_X64"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.push_back("POWERSHELL_TELEMETRY_OPTOUT=1");
  env.push_back("POWERSHELL_UPDATECHECK=Off");
  auto r =
      h.Run({pwsh, "-NoProfile", "-NonInteractive", "-File", (h.root() / "driver.ps1").string()},
            "", env);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Nothing but the results: no error of the script, nothing the programs wrote on standard
  // error.
  EXPECT_EQ(r.err, "");

  std::map<std::string, std::string> shown;
  std::string* current = nullptr;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("== ")) {
      current = &shown[line.substr(3)];
    } else if (current != nullptr) {
      *current += line + "\n";
    }
  }
  for (const auto& c : kPowershellCases) {
    EXPECT_EQ(shown[c.name], std::string(c.request) + c.shown) << c.name << ": " << c.line;
  }
  EXPECT_EQ(shown["NoDescriptions"],
            "[__completeNoDesc][instances][g] TARVANE_ACTIVE_HELP=0\n<get |get|get>\n");
  // The built program asked the API nothing.
  EXPECT_EQ(server.Requests().size(), 0u);
}

// ---------------------------------------------------------------------------------------------

TEST_F(ShellTest, ScriptsParseForAProgramNameWithPunctuation) {
  TempDir dir;
  struct {
    Shell shell;
    std::vector<std::string> check;
  } kShells[] = {{Shell::kBash, {"/bin/bash", "-n"}},
                 {Shell::kZsh, {"/usr/bin/zsh", "-n"}},
                 {Shell::kFish, {"/usr/bin/fish", "--no-execute"}}};
  for (auto& s : kShells) {
    auto path = fs::path(dir.Path()) / "script";
    WriteFile(path, CompletionScript(s.shell, "my-tool:x", true));
    s.check.push_back(path.string());
    auto r = RunProcess(s.check, {.env = CleanEnvironment(dir.Path())});
    EXPECT_EQ(r.status, 0) << s.check[0] << ": " << r.err;
  }
}

}  // namespace
