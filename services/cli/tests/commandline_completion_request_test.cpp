// The completion request, run in-process on the sample tree.
#include "commandline/completion_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commandline/completion_directive.hpp"
#include "commandline/completion_scripts.hpp"
#include "commandline/run.hpp"
#include "completion_fixture.hpp"
#include "testing/process.hpp"

namespace {

namespace cl = tarvane::commandline;
using tarvane::sample::Outcome;
using ::testing::HasSubstr;

class CompletionRequest : public tarvane::sample::CompletionTest {};

// Written to standard error after the answer. It has to agree with the number that ends standard
// output: `:4` goes with this line and `:0` with the default one.
const std::string kNoFileLine = "Completion ended with directive: no-file-completion\n";
const std::string kDefaultLine = "Completion ended with directive: default\n";

// One candidate per line, with a tab between name and description. The directive line is left out
// so that the same list can serve both `tarvane` and `tarvane help`. The completion request itself
// is not among the candidates.
const std::string kRootCommands =
    "api\tCall any API path, e.g. tarvane api GET /v1/instance-types\n"
    "completion\tGenerate the autocompletion script for the specified shell\n"
    "configure\tSave the API key and the default project\n"
    "help\tHelp about any command\n"
    "instances\tVirtual machines\n"
    "kubernetes-clusters\tManaged Kubernetes clusters\n"
    "operations\tOperations\n"
    "projects\tList the projects you can access\n";

const std::string kInstancesCommands =
    "create\tCreate one of instances from a JSON body (as in the API)\n"
    "delete\tDelete one of instances\n"
    "get\tShow one of instances\n"
    "list\tList instances\n"
    "update\tChange one of instances with a JSON merge patch\n";

// A `std::string`, not a literal, so that the expected texts can be put together with `+`.
const std::string apiURL = "API address (default https://api.tarvane.cloud)";

// Has no field for the exit status, because it is 0 in every case, including those where
// completion fails.
struct Case {
  std::vector<std::string> words;  // after the program's name
  std::string out;
  std::string err;
};

// The last word is the one being completed, and an empty one stands for a new word; the words
// before it are parsed as usual. In `-p x --p`, `x` is the value of `-p`, so the project option
// counts as given and nothing is left to offer. In `-wf ""`, `f` comes last in the group and the
// empty word is its value. Parsing errors list only the earlier words: `instances -x ""` reports
// `[-x]`.
TEST_F(CompletionRequest, Answers) {
  const Case cases[] = {
      // Children of the command found, in name order, with their descriptions.
      {{"__complete", "instances", ""}, kInstancesCommands + ":4\n", kNoFileLine},
      {{"__complete", "instances", "l"}, "list\tList instances\n:4\n", kNoFileLine},
      {{"__complete", ""}, kRootCommands + ":4\n", kNoFileLine},
      // A group's children are offered even when none matches.
      {{"__complete", "instances", "x"}, ":4\n", kNoFileLine},
      {{"__complete", "-p", "prj-1", "instances", ""}, kInstancesCommands + ":4\n", kNoFileLine},
      // Option names: inherited ones first, then local ones, each in name order.
      {{"__complete", "instances", "list", "--"},
       "--api-url\t" + apiURL +
           "\n--output\toutput: table or json\n--project\tproject ID (prj-\u2026)\n"
           "--timeout\ttimeout of one request\n--all\tfollow every page\n--help\thelp for list\n"
           ":4\n",
       kNoFileLine},
      {{"__complete", "-"},
       "--api-url\t" + apiURL +
           "\n--help\thelp for tarvane\n-h\thelp for tarvane\n--output\toutput: table or "
           "json\n-o\toutput: table or json\n--project\tproject ID (prj-\u2026)\n-p\tproject ID "
           "(prj-\u2026)\n--timeout\ttimeout of one request\n--version\tversion for tarvane\n"
           "-v\tversion for tarvane\n:4\n",
       kNoFileLine},
      {{"__complete", "instances", "list", "--a"},
       "--api-url\t" + apiURL + "\n--all\tfollow every page\n:4\n",
       kNoFileLine},
      // Options already given are not offered again.
      {{"__complete", "-p", "x", "--p"}, ":4\n", kNoFileLine},
      {{"__complete", "instances", "create", "--wait", "-o=json", "--"},
       "--api-url\t" + apiURL +
           "\n--project\tproject ID (prj-\u2026)\n--timeout\ttimeout of one request\n"
           "--data\trequest body as JSON\n--file\trequest body file (- for stdin)\n"
           "--help\thelp for create\n:4\n",
       kNoFileLine},
      // Option values: none are offered.
      {{"__complete", "--output", ""}, ":0\n", kDefaultLine},
      {{"__complete", "-o", "j"}, ":0\n", kDefaultLine},
      {{"__complete", "--output=j"}, ":0\n", kDefaultLine},
      {{"__complete", "instances", "create", "-f", ""}, ":0\n", kDefaultLine},
      {{"__complete", "instances", "create", "-wf", ""}, ":0\n", kDefaultLine},
      {{"__complete", "instances", "create", "-f="}, ":0\n", kDefaultLine},
      // A boolean takes no separate value; a given own option ends the child listing.
      {{"__complete", "instances", "list", "--all", ""}, ":0\n", kDefaultLine},
      {{"__complete", "instances", "get", ""}, ":0\n", kDefaultLine},
      {{"__complete", "instances", "create", "--wait", ""}, ":0\n", kDefaultLine},
      {{"__complete", "api", "GET", ""}, ":0\n", kDefaultLine},
      // Help or version given: nothing, and no file names either.
      {{"__complete", "instances", "--help", ""}, ":4\n", kNoFileLine},
      {{"__complete", "-h", ""}, ":4\n", kNoFileLine},
      {{"__complete", "--version", "instances"}, ":4\n", kNoFileLine},
      // After "--" no option names, and a positional argument ends the child listing.
      {{"__complete", "instances", "--", "-"}, ":4\n", kNoFileLine},
      {{"__complete", "instances", "--", "x", ""}, ":0\n", kDefaultLine},
      {{"__complete", "instances", "list", "--", "--bogus="}, ":0\n", kDefaultLine},
      // help completes command paths; completion its shells.
      {{"__complete", "help", ""}, kRootCommands + ":4\n", kNoFileLine},
      {{"__complete", "help", "instances", ""}, kInstancesCommands + ":4\n", kNoFileLine},
      {{"__complete", "help", "instances", "list", ""}, ":4\n", kNoFileLine},
      {{"__complete", "help", "bogus", ""}, ":4\n", kNoFileLine},
      {{"__complete", "completion", ""},
       "bash\tGenerate the autocompletion script for bash\n"
       "fish\tGenerate the autocompletion script for fish\n"
       "powershell\tGenerate the autocompletion script for powershell\n"
       "zsh\tGenerate the autocompletion script for zsh\n:4\n",
       kNoFileLine},
      {{"__complete", "completion", "bash", ""}, ":4\n", kNoFileLine},
      {{"__complete", "completion", "bash", "--n"},
       "--no-descriptions\tdisable completion descriptions\n:4\n",
       kNoFileLine},
      // The second name answers without descriptions.
      {{"__completeNoDesc", "instances", ""},
       "create\ndelete\nget\nlist\nupdate\n:4\n",
       kNoFileLine},
      {{"__completeNoDesc", "instances", "list", "--al"}, "--all\n:4\n", kNoFileLine},
      // Failures: a diagnostic, no candidates, directive 0, and still success.
      {{"__complete", "bogus", ""},
       ":0\n",
       "[Debug] [Error] unable to find a command for arguments: [bogus]\n" + kDefaultLine},
      {{"__complete", "instances", "list", "--bogus="},
       ":0\n",
       "[Debug] [Error] Subcommand 'list' does not support flag 'bogus'\n" + kDefaultLine},
      {{"__complete", "instances", "-x", ""},
       ":0\n",
       "[Debug] [Error] Error while parsing flags from args [-x]: unknown shorthand flag: 'x' in "
       "-x\n" +
           kDefaultLine},
      {{"__complete", "instances", "list", "--bogus", ""},
       ":0\n",
       "[Debug] [Error] Error while parsing flags from args [--bogus]: unknown flag: --bogus\n" +
           kDefaultLine},
      {{"__complete", "--timeout", "5x", "-"},
       ":0\n",
       "[Debug] [Error] Error while parsing flags from args [--timeout 5x]: invalid argument "
       "\"5x\" for \"--timeout\" flag: time: unknown unit \"x\" in duration \"5x\"\n" +
           kDefaultLine},
  };
  // The three results are compared separately, each with the words shown, so a failure names both
  // the case and the stream that differs.
  for (const auto& c : cases) {
    auto r = Complete(c.words);
    std::string shown = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

// An empty word still counts as a word; only its complete absence is an error. Unlike a failure
// inside a completion, this one ends with status 1 and gives no directive line.
TEST_F(CompletionRequest, NeedsAWord) {
  EXPECT_EQ(Complete({"__complete"}),
            (Outcome{"", "Error: requires at least 1 arg(s), only received 0\n", 1}));
  EXPECT_EQ(Complete({"__completeNoDesc"}),
            (Outcome{"", "Error: requires at least 1 arg(s), only received 0\n", 1}));
}

TEST_F(CompletionRequest, ExistsOnlyWhenNamed) {
  // The request stays out of the help screen, although the program answers it.
  EXPECT_EQ(Complete({"--help"}).out.find("__complete"), std::string::npos);
  // A name that is merely close gets the ordinary message for an unknown command.
  EXPECT_EQ(Complete({"__complet", ""}).err,
            "Error: unknown command \"__complet\" for \"tarvane\"\n");
  // The request is recognised only as the first command word. Below `instances` it is an unknown
  // word like any other, and the output is that of `instances` alone.
  EXPECT_EQ(Complete({"instances", "__complete", ""}).out, Complete({"instances"}).out);
  // Options before it are passed over like anywhere else.
  EXPECT_EQ(Complete({"-o", "json", "__complete", "instances", "g"}).out,
            "get\tShow one of instances\n:4\n");
}

// Only the listed spellings of zero and false turn descriptions off. Other values, among them the
// empty string and `yes`, leave them on.
TEST_F(CompletionRequest, DescriptionsVariable) {
  for (const char* value : {"0", "f", "F", "false", "FALSE", "False"}) {
    env.Set("TARVANE_COMPLETION_DESCRIPTIONS", value);
    EXPECT_EQ(Complete({"__complete", "instances", "l"}).out, "list\n:4\n") << value;
  }
  for (const char* value : {"1", "true", "yes", ""}) {
    env.Set("TARVANE_COMPLETION_DESCRIPTIONS", value);
    EXPECT_EQ(Complete({"__complete", "instances", "l"}).out, "list\tList instances\n:4\n")
        << value;
  }
}

TEST_F(CompletionRequest, DebugFileGetsTheFailureAppended) {
  tarvane::testing::TempDir dir;
  auto path = std::filesystem::path(dir.Path()) / "debug.log";
  env.Set("BASH_COMP_DEBUG_FILE", path.c_str());
  // The permission check below depends on this mask: with 022 a file created with mode 0666 or
  // 0644 ends up as 0644, whereas a mask of 077 would give 0600. The mask belongs to the whole
  // process, so it is put back after the requests.
  mode_t saved = umask(022);
  Complete({"__complete", "bogus", ""});
  Complete({"__complete", "instances", ""});  // no failure, nothing written
  // The second failure shows that the file is appended to, not overwritten.
  Complete({"__complete", "nope", ""});
  umask(saved);
  std::ifstream in(path);
  // The parentheses around the first iterator keep the line from being read as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "[Debug] [Error] unable to find a command for arguments: [bogus]\n"
            "[Debug] [Error] unable to find a command for arguments: [nope]\n");
  // The word `struct` is needed because `stat` is also the name of the function called next.
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // `st_mode` holds the file type as well, so only the permission bits are compared.
  EXPECT_EQ(info.st_mode & 0777, 0644);

  // A file that cannot be opened is skipped; the answer is the same.
  env.Set("BASH_COMP_DEBUG_FILE", (path / "below-a-file").c_str());
  auto r = Complete({"__complete", "bogus", ""});
  EXPECT_EQ(r.out, ":0\n");
  EXPECT_EQ(r.status, 0);
}

// The answer's lines, for candidates that the tree never produces.
TEST_F(CompletionRequest, AnswerLines) {
  // Only the first line of a candidate is kept, with blanks at its ends removed: `two\nlines\tx`
  // becomes `two`. Without descriptions the text from the first tab on is dropped too, so `
  // \tdescription only` leaves an empty line, which is still written. Entries that start with
  // `_activeHelp_` disappear when active help is off, while the directive stays as it was.
  struct {
    cl::Completions completions;
    cl::AnswerSettings settings;
    std::string out;
  } cases[] = {
      {{{"  padded\tand described  ", "two\nlines\tx", "tab\tin\tdescription"}, 0},
       {},
       "padded\tand described\ntwo\ntab\tin\tdescription\n:0\n"},
      {{{"value\tdescription\nmore", " \tdescription only"}, 2},
       {.descriptions = false},
       "value\n\n:2\n"},
      {{{"_activeHelp_ a hint", "value"}, 32}, {}, "_activeHelp_ a hint\nvalue\n:32\n"},
      {{{"_activeHelp_ a hint", "value"}, 32}, {.activeHelp = false}, "value\n:32\n"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case starts with empty output.
    std::string out, err;
    cl::Streams streams = cl::StringStreams(out, err);
    cl::WriteAnswer(streams, c.completions, c.settings);
    EXPECT_EQ(out, c.out);
  }

  // The prefix of the variable matches the name of the root command set below. The value 0 turns
  // active help off and 1 leaves it on.
  env.Set("TARVANE_ACTIVE_HELP", "0");
  cl::Command root;
  root.useLine = "tarvane";
  EXPECT_FALSE(cl::ReadAnswerSettings(root, true).activeHelp);
  env.Set("TARVANE_ACTIVE_HELP", "1");
  EXPECT_TRUE(cl::ReadAnswerSettings(root, true).activeHelp);
}

}  // namespace
