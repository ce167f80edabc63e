// The completion request and the completion commands, run in-process on the sample tree.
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
#include "env_guard.hpp"
#include "sample_tree.hpp"
#include "testing/process.hpp"

namespace {

namespace cl = tarvane::commandline;
using tarvane::sample::NewTree;
using tarvane::sample::Outcome;
using tarvane::sample::RunTree;
using ::testing::HasSubstr;

// The request reads the environment: every test starts without the variables it reads.
class CompletionRequest : public ::testing::Test {
 protected:
  // std::nullopt means no variable at all, which differs from an empty string:
  // DescriptionsVariable below tests the empty string as a value of its own. Without this step, a
  // developer's own shell settings could change the expected answers.
  void SetUp() override {
    for (const char* name :
         {"TARVANE_COMPLETION_DESCRIPTIONS", "TARVANE_ACTIVE_HELP", "BASH_COMP_DEBUG_FILE"})
      env.Set(name, std::nullopt);
  }

  // Runs one command line, given without the program's name, and returns its output, error text
  // and status. The tree is built anew for each call, so nothing that a run leaves in it can reach
  // the next one; several tests below call this more than once, some of them twice within one
  // expression.
  Outcome Complete(std::vector<std::string> words) {
    auto tree = NewTree();
    return RunTree(*tree, words);
  }

  // gtest constructs a new fixture object for each test, so each test has its own guard. Test
  // bodies set variables through it after SetUp has cleared them.
  tarvane::testing::EnvGuard env;
};

// The text on standard error for directive 4. It must be paired with ":4" in the expected output,
// and kDefaultLine with ":0"; a case that mixes the two cannot pass.
const std::string kNoFileLine = "Completion ended with directive: no-file-completion\n";
const std::string kDefaultLine = "Completion ended with directive: default\n";

// The candidates for an empty first word: one line per command, with a tab between name and
// description, in name order. The completion request itself is not among them. Every line ends in
// a newline, so a case appends ":4\n" directly. A command added to the sample tree's root has to
// be added here too, in its sorted place; the cases for an empty word and for "help" both rely on
// it.
const std::string kRootCommands =
    "api\tCall any API path, e.g. tarvane api GET /v1/instance-types\n"
    "backup-policies\tBackup policies\n"
    "backups\tBackups\n"
    "completion\tGenerate the autocompletion script for the specified shell\n"
    "configure\tSave the API key and the default project\n"
    "container-registries\tContainer registries\n"
    "dns-zones\tDNS zones\n"
    "help\tHelp about any command\n"
    "images\tImages\n"
    "instance-groups\tInstance groups (autoscaling)\n"
    "instances\tVirtual machines\n"
    "kubernetes-clusters\tManaged Kubernetes clusters\n"
    "managed-services\tManaged services (databases, queues, load balancers, \u2026)\n"
    "monitoring-workspaces\tMonitoring workspaces\n"
    "nat-gateways\tNAT gateways\n"
    "network-acls\tNetwork ACLs\n"
    "network-interfaces\tNetwork interfaces\n"
    "operations\tOperations\n"
    "placement-groups\tPlacement groups\n"
    "projects\tList the projects you can access\n"
    "public-ips\tPublic IPs\n"
    "route-tables\tRoute tables\n"
    "security-groups\tSecurity groups\n"
    "service-accounts\tService accounts\n"
    "snapshots\tVolume snapshots\n"
    "ssh-keys\tSSH keys\n"
    "subnets\tSubnets\n"
    "volumes\tVolumes\n"
    "vpc-peerings\tVPC peerings\n"
    "vpcs\tVPCs\n";

// Same form as kRootCommands. It is shared by the plain listing, the one with "-p prj-1" in front
// and the one asked through "help", which must all agree.
const std::string kInstancesCommands =
    "create\tCreate one of instances from a JSON body (as in the API)\n"
    "delete\tDelete one of instances\n"
    "get\tShow one of instances\n"
    "list\tList instances\n"
    "update\tChange one of instances with a JSON merge patch\n";

// Only the description: each use supplies the option name and tab before it and the newline after
// it.
const std::string apiURL = "API address (default https://api.tarvane.cloud)";

// There is no status field because every case expects 0, including those whose request fails.
struct Case {
  std::vector<std::string> words;  // after the program's name
  std::string out;
  std::string err;
};

// The last word is the one being completed, and the words before it decide what can stand there.
// For "instances", "l" the earlier word selects the instances command, "l" keeps only "list" of
// its five children, and the answer is that line followed by ":4". An empty last word means that a
// new word is being started, so it filters nothing out.
TEST_F(CompletionRequest, Answers) {
  // Some rows differ by a single detail. "-" lists long and short option names, while "--" lists
  // long ones only. In "-wf" the last letter takes a value, so the empty word after it is that
  // value and the answer is ":0"; after the boolean "--wait" the empty word is a positional
  // argument, which here gives ":0" as well. In "-p x --p" the project option has already been
  // given, so even the matching "--project" is left out and just ":4" remains.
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
  for (const auto& c : cases) {
    auto r = Complete(c.words);
    // The words are the only thing that identifies a case, so they label each of the three checks.
    std::string shown = ::testing::PrintToString(c.words);
    // A failed request still exits with 0: the failure is visible only in the diagnostic and in
    // directive 0 without candidates.
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

// With no word to complete, the request is a usage error: status 1, nothing on standard output and
// no directive line. An empty word does count as an argument; {"__complete", ""} lists the root
// commands.
TEST_F(CompletionRequest, NeedsAWord) {
  EXPECT_EQ(Complete({"__complete"}),
            (Outcome{"", "Error: requires at least 1 arg(s), only received 0\n", 1}));
  EXPECT_EQ(Complete({"__completeNoDesc"}),
            (Outcome{"", "Error: requires at least 1 arg(s), only received 0\n", 1}));
}

// The request answers only to its exact name in the place of the first command, and it is not
// advertised anywhere else.
TEST_F(CompletionRequest, ExistsOnlyWhenNamed) {
  EXPECT_EQ(Complete({"--help"}).out.find("__complete"), std::string::npos);
  // One letter short of the real name. Comparing the whole error text also rules out a suggestion
  // that would reveal the request.
  EXPECT_EQ(Complete({"__complet", ""}).err,
            "Error: unknown command \"__complet\" for \"tarvane\"\n");
  // Below another command the name has no meaning: the output is the same as that of "instances"
  // alone.
  EXPECT_EQ(Complete({"instances", "__complete", ""}).out, Complete({"instances"}).out);
  // Options before it are passed over like anywhere else.
  EXPECT_EQ(Complete({"-o", "json", "__complete", "instances", "g"}).out,
            "get\tShow one of instances\n:4\n");
}

TEST_F(CompletionRequest, DescriptionsVariable) {
  // These six spellings switch descriptions off, even though the request is made under the name
  // that normally includes them.
  for (const char* value : {"0", "f", "F", "false", "FALSE", "False"}) {
    env.Set("TARVANE_COMPLETION_DESCRIPTIONS", value);
    EXPECT_EQ(Complete({"__complete", "instances", "l"}).out, "list\n:4\n") << value;
  }
  // Any value here that is not one of the false spellings keeps the descriptions, including "yes"
  // and the empty string, so a mistyped setting does not lose them.
  for (const char* value : {"1", "true", "yes", ""}) {
    env.Set("TARVANE_COMPLETION_DESCRIPTIONS", value);
    EXPECT_EQ(Complete({"__complete", "instances", "l"}).out, "list\tList instances\n:4\n")
        << value;
  }
}

// Three runs share one log path: a failure, a success and another failure. The file must end up
// with exactly the two failures, in order, which shows both that it is appended to and that
// successful requests stay silent in it.
TEST_F(CompletionRequest, DebugFileGetsTheFailureAppended) {
  tarvane::testing::TempDir dir;
  // The path lies in a new temporary directory and does not exist yet, so the first failure has to
  // create the file.
  auto path = std::filesystem::path(dir.Path()) / "debug.log";
  env.Set("BASH_COMP_DEBUG_FILE", path.c_str());
  // The mode of a new file depends on the process's umask. Fixing it at 022 makes the 0644
  // expected below independent of the caller's setting: 0666 & ~022 is 0644.
  mode_t saved = umask(022);
  Complete({"__complete", "bogus", ""});
  Complete({"__complete", "instances", ""});  // no failure, nothing written
  Complete({"__complete", "nope", ""});
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early and pass 022 on to later tests.
  umask(saved);
  std::ifstream in(path);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function named text.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "[Debug] [Error] unable to find a command for arguments: [bogus]\n"
            "[Debug] [Error] unable to find a command for arguments: [nope]\n");
  struct stat info {};
  // ASSERT rather than EXPECT, because info holds nothing meaningful when stat fails.
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Drops the file type bits and compares the permissions alone.
  EXPECT_EQ(info.st_mode & 0777, 0644);

  // A file that cannot be opened is skipped; the answer is the same.
  env.Set("BASH_COMP_DEBUG_FILE", (path / "below-a-file").c_str());
  // The log path now names a regular file, so a path below it cannot be opened, whatever the
  // user's permissions are. That makes this a dependable way to force the failure, but it needs
  // the file created by the runs above.
  auto r = Complete({"__complete", "bogus", ""});
  EXPECT_EQ(r.out, ":0\n");
  EXPECT_EQ(r.status, 0);
}

// The answer's lines, for candidates that the tree never produces.
TEST_F(CompletionRequest, AnswerLines) {
  // Each row passes raw candidates straight to the writer. A candidate is cut at its first
  // newline, so "two\nlines\tx" becomes "two" and loses its description as well, and blanks at
  // both ends are removed. Further tabs stay part of the description. With descriptions off, "
  // \tdescription only" leaves a single blank before the tab, which trims to nothing, yet the
  // empty candidate still gets its own line. With active help off, a "_activeHelp_ " candidate
  // disappears together with its line.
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
    // New strings for every case, since the streams write into them and text from an earlier case
    // would spoil the comparison.
    std::string out, err;
    cl::Streams streams = cl::StringStreams(out, err);
    cl::WriteAnswer(streams, c.completions, c.settings);
    EXPECT_EQ(out, c.out);
  }

  // This part covers how the setting is read, where the table above passed it in directly: "0"
  // turns active help off and "1" leaves it on.
  env.Set("TARVANE_ACTIVE_HELP", "0");
  cl::Command root;
  // A bare command with just its use line is enough here; the sample tree is not needed to read
  // the settings.
  root.useLine = "tarvane";
  EXPECT_FALSE(cl::ReadAnswerSettings(root, true).activeHelp);
  env.Set("TARVANE_ACTIVE_HELP", "1");
  EXPECT_TRUE(cl::ReadAnswerSettings(root, true).activeHelp);
}

// A directive is a set of bits, named from the lowest upwards and joined with commas: 6 is 2 + 4,
// so "no-space, no-file-completion". Zero has no bit set and gets a name of its own. 63 sets all
// six known bits, 1 to 32, and 64 is the first value outside them, which is reported as a number
// instead of being named.
TEST(CompletionDirective, Names) {
  EXPECT_EQ(cl::DirectiveNames(0), "default");
  EXPECT_EQ(cl::DirectiveNames(1), "error");
  EXPECT_EQ(cl::DirectiveNames(6), "no-space, no-file-completion");
  EXPECT_EQ(cl::DirectiveNames(63),
            "error, no-space, no-file-completion, filter-file-extensions, filter-directories, "
            "keep-order");
  EXPECT_EQ(cl::DirectiveNames(64), "unexpected directive value 64");
}

// ---------------------------------------------------------------------------------------------
// The `completion` command and its children.

const std::string kGlobalFlags =
    "\n"
    "Global Flags:\n"
    "      --api-url string     API address (default https://api.tarvane.cloud)\n"
    "  -o, --output string      output: table or json (default \"table\")\n"
    "  -p, --project string     project ID (prj-\u2026)\n"
    "      --timeout duration   timeout of one request (default 1m0s)\n";

// Compares whole help screens, so a change in wording, column width or blank lines shows up here.
// The three routes to a screen, "--help", "-h" and the help command, are spread over the checks.
TEST_F(CompletionRequest, CompletionHelpScreens) {
  // The width of the command column follows the longest name, "powershell", so a longer child name
  // would shift every line of that list.
  const std::string completionHelp =
      "Generate the autocompletion script for tarvane for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion [command]\n"
      "\n"
      "Available Commands:\n"
      "  bash        Generate the autocompletion script for bash\n"
      "  fish        Generate the autocompletion script for fish\n"
      "  powershell  Generate the autocompletion script for powershell\n"
      "  zsh         Generate the autocompletion script for zsh\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for completion\n" +
      kGlobalFlags +
      "\n"
      "Use \"tarvane completion [command] --help\" for more information about a command.\n";
  EXPECT_EQ(Complete({"completion", "--help"}), (Outcome{completionHelp, "", 0}));
  // Without a child command there is nothing to generate, and the help appears as a normal result
  // with status 0.
  EXPECT_EQ(Complete({"completion"}), (Outcome{completionHelp, "", 0}));
  // An unknown child gets the same help and status 0. This differs from a surplus word after a
  // shell's name, which CompletionWritesTheScripts expects to be an error.
  EXPECT_EQ(Complete({"completion", "foo"}), (Outcome{completionHelp, "", 0}));
  EXPECT_EQ(Complete({"help", "completion"}), (Outcome{completionHelp, "", 0}));

  // Kept as a template because the four shells' flag sections differ only in the name in place of
  // "%s". That name stands at the end of its line, so its length does not disturb the columns.
  const std::string flags =
      "\n"
      "Flags:\n"
      "  -h, --help              help for %s\n"
      "      --no-descriptions   disable completion descriptions\n";
  // Works on a copy, so the template can be filled in once per shell. The count 2 is the length of
  // "%s". The placeholder must be present: if find returned npos, replace would throw
  // std::out_of_range.
  auto localFlags = [&](const std::string& shell) {
    std::string text = flags;
    text.replace(text.find("%s"), 2, shell);
    return text;
  };
  // Its usage line ends after "bash", while the other three shells' usage lines end in "[flags]";
  // the screens cannot share one usage template.
  const std::string bashHelp =
      "Generate the autocompletion script for the bash shell.\n"
      "\n"
      "This script depends on the 'bash-completion' package.\n"
      "If it is not installed already, you can install it via your OS's package manager.\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\tsource <(tarvane completion bash)\n"
      "\n"
      "To load completions for every new session, execute once:\n"
      "\n"
      "#### Linux:\n"
      "\n"
      "\ttarvane completion bash > /etc/bash_completion.d/tarvane\n"
      "\n"
      "#### macOS:\n"
      "\n"
      "\ttarvane completion bash > $(brew --prefix)/etc/bash_completion.d/tarvane\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion bash\n" +
      localFlags("bash") + kGlobalFlags;
  EXPECT_EQ(Complete({"completion", "bash", "--help"}), (Outcome{bashHelp, "", 0}));

  const std::string zshHelp =
      "Generate the autocompletion script for the zsh shell.\n"
      "\n"
      "If shell completion is not already enabled in your environment you will need\n"
      "to enable it.  You can execute the following once:\n"
      "\n"
      "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\tsource <(tarvane completion zsh)\n"
      "\n"
      "To load completions for every new session, execute once:\n"
      "\n"
      "#### Linux:\n"
      "\n"
      "\ttarvane completion zsh > \"${fpath[1]}/_tarvane\"\n"
      "\n"
      "#### macOS:\n"
      "\n"
      "\ttarvane completion zsh > $(brew --prefix)/share/zsh/site-functions/_tarvane\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion zsh [flags]\n" +
      localFlags("zsh") + kGlobalFlags;
  // The short option has to give the same kind of screen as "--help".
  EXPECT_EQ(Complete({"completion", "zsh", "-h"}), (Outcome{zshHelp, "", 0}));

  const std::string fishHelp =
      "Generate the autocompletion script for the fish shell.\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\ttarvane completion fish | source\n"
      "\n"
      "To load completions for every new session, execute once:\n"
      "\n"
      "\ttarvane completion fish > ~/.config/fish/completions/tarvane.fish\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion fish [flags]\n" +
      localFlags("fish") + kGlobalFlags;
  // Here the help command follows a path of two names, down to the shell itself.
  EXPECT_EQ(Complete({"help", "completion", "fish"}), (Outcome{fishHelp, "", 0}));

  const std::string powershellHelp =
      "Generate the autocompletion script for powershell.\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\ttarvane completion powershell | Out-String | Invoke-Expression\n"
      "\n"
      "To load completions for every new session, add the output of the above command\n"
      "to your powershell profile.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion powershell [flags]\n" +
      localFlags("powershell") + kGlobalFlags;
  EXPECT_EQ(Complete({"completion", "powershell", "--help"}), (Outcome{powershellHelp, "", 0}));
}

// Expects the command to print exactly what CompletionScript returns, with nothing added and an
// empty standard error. It therefore checks how words select a shell and a variant, not whether
// the script text is right.
TEST_F(CompletionRequest, CompletionWritesTheScripts) {
  struct {
    std::vector<std::string> words;
    cl::Shell shell;
    // The value after parsing, which is the opposite of the option: "--no-descriptions=false"
    // gives true, the same as leaving the option out.
    bool descriptions;
  } cases[] = {
      {{"completion", "bash"}, cl::Shell::kBash, true},
      {{"completion", "bash", "--no-descriptions"}, cl::Shell::kBash, false},
      {{"completion", "zsh"}, cl::Shell::kZsh, true},
      {{"completion", "fish", "--no-descriptions"}, cl::Shell::kFish, false},
      {{"completion", "powershell", "--no-descriptions=false"}, cl::Shell::kPowershell, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Complete(c.words),
              (Outcome{cl::CompletionScript(c.shell, "tarvane", c.descriptions), "", 0}))
        << ::testing::PrintToString(c.words);
  }
  // The surplus word is rejected before any of the script is written: standard output stays empty
  // and the status is 1.
  EXPECT_EQ(Complete({"completion", "bash", "extra"}),
            (Outcome{"", "Error: unknown command \"extra\" for \"tarvane completion bash\"\n", 1}));
}

// Calls Run directly instead of Complete, because the output stream has to fail. A script cut
// short by a closed pipe must not pass for a successful run.
TEST_F(CompletionRequest, ScriptWriteFailureIsTheRunsError) {
  auto tree = NewTree();
  // Standard output refuses every write, while standard error accepts and discards its text, so
  // the only failure in the run is the one under test.
  cl::Streams streams{
      .out = [](std::string_view) -> std::expected<void, std::string> {
        return std::unexpected("write standard output: broken pipe");
      },
      .err = [](std::string_view) -> std::expected<void, std::string> { return {}; },
  };
  std::vector<std::string> words = {"completion", "zsh"};
  auto result = cl::Run(tree->root, words, streams);
  // Has to stop the test here, since calling error() on a result that holds a value is undefined
  // behaviour.
  ASSERT_FALSE(result.has_value());
  // The stream's message comes back unchanged, without a prefix from the command.
  EXPECT_EQ(result.error(), "write standard output: broken pipe");
}

}  // namespace
