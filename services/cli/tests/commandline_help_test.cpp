// Help screens, the version line and the built-in help command, on a tree shaped like
// tarvane's.
#include <gtest/gtest.h>

#include "commandline/help.hpp"
#include "sample_tree.hpp"

namespace {

using tarvane::sample::NewTree;
using tarvane::sample::Outcome;
using tarvane::sample::RunLine;

// Options inherited from the root, printed after a subcommand's own. Their column is worked out
// apart from the Flags block above, as the narrow -h line in kInstancesHelp shows. The text ends
// with one line break, so a constant that appends more must start with another to get a blank
// line.
const std::string kGlobalFlags = R"(Global Flags:
      --api-url string     API address (default https://api.tarvane.cloud)
  -o, --output string      output: table or json (default "table")
  -p, --project string     project ID (prj-…)
      --timeout duration   timeout of one request (default 1m0s)
)";

// Stops right after the Flags heading because two different lists follow it: the help screen adds
// -h and -v, the usage block of an unknown help topic leaves them out. The children stand in
// alphabetical order, and kubernetes-clusters, with 19 characters, sets the column of the
// descriptions.
const std::string kRootUsageHead = R"(Usage:
  tarvane [command]

Available Commands:
  api                 Call any API path, e.g. tarvane api GET /v1/instance-types
  completion          Generate the autocompletion script for the specified shell
  configure           Save the API key and the default project
  help                Help about any command
  instances           Virtual machines
  kubernetes-clusters Managed Kubernetes clusters
  operations          Operations
  projects            List the projects you can access

Flags:
)";

// Dynamic initialization follows the order of definition within one translation unit, so
// kRootUsageHead must stay above this constant.
const std::string kRootHelp =
    R"(The command line of Tarvane over its public API (https://api.tarvane.cloud/docs).

Authentication: an API key (tvk_…) in TARVANE_API_KEY or from tarvane configure.
The project: --project, TARVANE_PROJECT or the configured one.

)" + kRootUsageHead +
    R"(      --api-url string     API address (default https://api.tarvane.cloud)
  -h, --help               help for tarvane
  -o, --output string      output: table or json (default "table")
  -p, --project string     project ID (prj-…)
      --timeout duration   timeout of one request (default 1m0s)
  -v, --version            version for tarvane

Use "tarvane [command] --help" for more information about a command.
)";

// With short names the description column does not shrink to fit: names are padded to 11
// characters plus one space, so "create" is followed by six spaces.
const std::string kInstancesHelp = R"(Virtual machines

Usage:
  tarvane instances [command]

Available Commands:
  create      Create one of instances from a JSON body (as in the API)
  delete      Delete one of instances
  get         Show one of instances
  list        List instances
  update      Change one of instances with a JSON merge patch

Flags:
  -h, --help   help for instances

)" + kGlobalFlags + R"(
Use "tarvane instances [command] --help" for more information about a command.
)";

// A command without children ends with the inherited options; the closing hint about more help
// belongs to groups.
const std::string kUpdateHelp = R"(Change one of instances with a JSON merge patch

Usage:
  tarvane instances update <id> [flags]

Flags:
  -d, --data string   request body as JSON
  -f, --file string   request body file (- for stdin)
  -h, --help          help for update
      --wait          wait for the operation to finish

)" + kGlobalFlags;

struct Case {
  std::vector<std::string> words;
  std::string out;
};

TEST(HelpScreens, WorkedScreensByteForByte) {
  // Words after "--" name no command, and --help in front of a command word takes that word as its
  // value during resolution, so both lines stay at the root. A group answers an unknown child with
  // its own help. Help also wins over --version and over a wrong number of arguments, as in update
  // a b c -h.
  const Case cases[] = {
      {{}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"--version", "--help"}, kRootHelp},
      {{"-p", "x", "-h"}, kRootHelp},
      {{"--", "instances", "list"}, kRootHelp},
      {{"--help", "instances"}, kRootHelp},
      {{"instances"}, kInstancesHelp},
      {{"instances", "--help"}, kInstancesHelp},
      {{"instances", "lst"}, kInstancesHelp},
      {{"instances", "foo", "bar"}, kInstancesHelp},
      {{"help", "instances"}, kInstancesHelp},
      {{"help", "instances", "foo"}, kInstancesHelp},
      {{"-o", "json", "help", "instances"}, kInstancesHelp},
      {{"instances", "update", "--help"}, kUpdateHelp},
      {{"help", "instances", "update"}, kUpdateHelp},
      {{"instances", "update", "a", "b", "c", "-h"}, kUpdateHelp},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunLine(c.words);
    // The whole outcome is compared, so help text on standard error or a nonzero status fails too.
    EXPECT_EQ(outcome, (Outcome{c.out, "", 0})) << testing::PrintToString(c.words);
  }
}

TEST(HelpScreens, FurtherScreensFollowTheSameRules) {
  // A switch that is off by default shows no default: --all prints (default true), while --wait in
  // kUpdateHelp prints nothing.
  Outcome list = RunLine({"instances", "list", "--help"});
  EXPECT_EQ(list.out, R"(List instances

Usage:
  tarvane instances list [flags]

Flags:
      --all    follow every page (default true)
  -h, --help   help for list

)" + kGlobalFlags);

  EXPECT_EQ(RunLine({"operations"}).out, R"(Operations

Usage:
  tarvane operations [command]

Available Commands:
  get         Show one of operations
  list        List operations
  wait        Wait for an operation to finish

Flags:
  -h, --help   help for operations

)" + kGlobalFlags + R"(
Use "tarvane operations [command] --help" for more information about a command.
)");
  // A group without the named child shows its own help.
  EXPECT_EQ(RunLine({"operations", "create"}).out, RunLine({"operations"}).out);

  std::string clusters = RunLine({"kubernetes-clusters"}).out;
  // One search string over three lines pins order and column at once: kubeconfig sorts between get
  // and list, and its 10 characters still fit the padding to 11.
  EXPECT_NE(clusters.find("  get         Show one of kubernetes-clusters\n"
                          "  kubeconfig  Print the cluster's kubeconfig (sign-in with kubelogin)\n"
                          "  list        List kubernetes-clusters\n"),
            std::string::npos)
      << clusters;

  // api wants two arguments and gets none here; -h is answered before the argument count is
  // checked.
  EXPECT_EQ(RunLine({"api", "-h"}).out,
            R"(Call any API path, e.g. tarvane api GET /v1/instance-types

Usage:
  tarvane api <method> <path> [flags]

Flags:
  -d, --data string   request body as JSON
  -f, --file string   request body file (- for stdin)
  -h, --help          help for api

)" + kGlobalFlags);

  EXPECT_EQ(RunLine({"help", "help"}).out, R"(Help provides help for any command in the application.
Simply type tarvane help [path to command] for full details.

Usage:
  tarvane help [command] [flags]

Flags:
  -h, --help   help for help

)" + kGlobalFlags);
}

TEST(HelpCommand, UnknownTopicGoesToStandardErrorWithTheRootUsageBlock) {
  const std::string rootUsage =
      kRootUsageHead + R"(      --api-url string     API address (default https://api.tarvane.cloud)
  -o, --output string      output: table or json (default "table")
  -p, --project string     project ID (prj-…)
      --timeout duration   timeout of one request (default 1m0s)

Use "tarvane [command] --help" for more information about a command.
)";
  // Both words are listed as typed. By contrast, help instances foo finds the group and drops foo.
  // The status stays 0 although the text goes to standard error.
  EXPECT_EQ(RunLine({"help", "foo", "bar"}),
            (Outcome{"", "Unknown help topic [`foo` `bar`]\n" + rootUsage, 0}));
  // Words that back quotes cannot show are double-quoted with escapes.
  EXPECT_EQ(RunLine({"help", "a`b", "c\x01", "t\tab"}).err,
            "Unknown help topic [\"a`b\" \"c\\x01\" `t\tab`]\n" + rootUsage);
}

TEST(HelpScreens, VersionLine) {
  // bogus alone is an unknown command, yet after -v it does not stop the version line.
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"--version"}, {"-v"}, {"-v", "bogus"}, {"-o", "json", "--version=true"}}) {
    EXPECT_EQ(RunLine(words), (Outcome{"tarvane version 0.1.407\n", "", 0}))
        << testing::PrintToString(words);
  }
  // An explicit false counts as not asked for, so the root falls back to its help screen.
  EXPECT_EQ(RunLine({"--version=false"}).out, kRootHelp);
}

TEST(HelpScreens, VersionWriteFailureIsReportedTwice) {
  auto tree = NewTree();
  std::string err;
  // The lambda for standard error holds a reference to err, so err has to outlive both runs below.
  tarvane::commandline::Streams streams{
      .out = [](std::string_view) -> std::expected<void, std::string> {
        return std::unexpected("write standard output: broken pipe");
      },
      .err = [&err](std::string_view text) -> std::expected<void, std::string> {
        err += text;
        return {};
      }};
  // Run writes the message to standard error itself and also returns it, so a caller that prints
  // the returned error shows the text a second time.
  auto result = tarvane::commandline::Run(tree->root, std::vector<std::string>{"-v"}, streams);
  EXPECT_EQ(result, std::unexpected("write standard output: broken pipe"));
  EXPECT_EQ(err, "write standard output: broken pipe\n");
  // A help screen that cannot be written is no failure.
  auto helpTree = NewTree();
  EXPECT_TRUE(tarvane::commandline::Run(helpTree->root, std::vector<std::string>{}, streams));
}

// Rules that the tarvane tree does not reach.
TEST(HelpRules, OptionsOutOfUsageHiddenChildrenAndLineBreaks) {
  namespace cl = tarvane::commandline;
  cl::Command root;
  root.useLine = "tool";
  bool flag = false;
  std::chrono::nanoseconds wait{};
  // The reference is used again after a second child is added, so AddCommand has to keep earlier
  // children at stable addresses. The use line already holds [flags], and the block below shows it
  // once.
  auto& a = cl::AddCommand(root, cl::Command{.useLine = "a [flags] <x>", .shortDescription = "A"});
  a.handler = [](cl::Command&, std::span<const std::string>) -> std::expected<void, std::string> {
    return {};
  };
  // A line break in the usage text continues under the start of the first line, here 24 characters
  // in, a column set by the longer --wait line.
  cl::BoolOption(a, flag, {.name = "flag", .usage = "first line\nsecond line"});
  cl::DurationOption(a, wait, {.name = "wait", .shorthand = 'w', .usage = "how long"},
                     std::chrono::milliseconds(1500));
  auto& hidden = cl::AddCommand(
      root,
      cl::Command{.useLine = "a-very-long-hidden-name", .shortDescription = "H", .hidden = true});
  hidden.handler = a.handler;
  EXPECT_EQ(cl::UsageBlock(a), R"(Usage:
  tool a [flags] <x>

Flags:
      --flag            first line
                        second line
  -w, --wait duration   how long (default 1.5s)
)");
  // With this switch no [flags] is added to a use line that lacks it, although the command has
  // options.
  a.optionsOutOfUsage = true;
  a.useLine = "a <x>";
  EXPECT_EQ(cl::UsageLine(a), "tool a <x>");
  // The hidden child is not listed, but its name sets the column.
  EXPECT_EQ(cl::UsageBlock(root), R"(Usage:
  tool [command]

Available Commands:
  a                       A

Use "tool [command] --help" for more information about a command.
)");
  // The column keeps the width of a child that was taken off again.
  cl::RemoveCommand(root, hidden);
  // The removed name has 23 characters; with one space after it, the description still starts 24
  // characters after the start of the name.
  EXPECT_NE(cl::UsageBlock(root).find("  a                       A\n"), std::string::npos);
}

}  // namespace
