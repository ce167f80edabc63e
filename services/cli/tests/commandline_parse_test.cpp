// Option parsing and argument rules on a tree shaped like tarvane's: whole command lines with
// their exact standard output, standard error and status.
#include <gtest/gtest.h>

#include "commandline/parse.hpp"
#include "sample_tree.hpp"

namespace {

namespace cl = tarvane::commandline;
using tarvane::sample::Fails;
using tarvane::sample::NewTree;
using tarvane::sample::Outcome;
using tarvane::sample::RunLine;
using tarvane::sample::RunTree;
using Words = std::vector<std::string>;

// The outcome holds standard output, standard error and status. Fails takes the bare message; the
// "Error: " before it and the line break after it are part of what standard error shows.
struct Case {
  Words words;
  Outcome expected;
};

TEST(CommandLine, WrongCommandLines) {
  // Resolution comes first, then option parsing, then the argument count, so an early stage hides
  // the errors of a later one. A boolean takes a value only through "=", which leaves false after
  // --all as an argument. --version and -v belong to the root and are unknown below it. --help
  // still swallows instances during resolution, so list is looked up at the root and fails before
  // help can be shown.
  const Case cases[] = {
      {{"bogus"}, Fails(R"(unknown command "bogus" for "tarvane")")},
      {{"instances", "get"}, Fails("accepts 1 arg(s), received 0")},
      {{"instances", "get", "a", "b"}, Fails("accepts 1 arg(s), received 2")},
      {{"api", "GET"}, Fails("accepts 2 arg(s), received 1")},
      {{"instances", "list", "extra"},
       Fails(R"(unknown command "extra" for "tarvane instances list")")},
      {{"instances", "list", "--all", "false"},
       Fails(R"(unknown command "false" for "tarvane instances list")")},
      {{"--timeout", "5x", "projects"},
       Fails(
           R"(invalid argument "5x" for "--timeout" flag: time: unknown unit "x" in duration "5x")")},
      {{"projects", "--timeout", "90"},
       Fails(R"(invalid argument "90" for "--timeout" flag: time: missing unit in duration "90")")},
      {{"projects", "--timeout="},
       Fails(R"(invalid argument "" for "--timeout" flag: time: invalid duration "")")},
      {{"instances", "list", "--bogus"}, Fails("unknown flag: --bogus")},
      {{"instances", "list", "-x"}, Fails("unknown shorthand flag: 'x' in -x")},
      {{"-o"}, Fails("flag needs an argument: 'o' in -o")},
      {{"projects", "--project"}, Fails("flag needs an argument: --project")},
      {{"---x"}, Fails("bad flag syntax: ---x")},
      {{"--=x"}, Fails("bad flag syntax: --=x")},
      {{"instances", "--version"}, Fails("unknown flag: --version")},
      {{"projects", "-v"}, Fails("unknown shorthand flag: 'v' in -v")},
      {{"instances", "list", "--all=maybe"},
       Fails(
           R"(invalid argument "maybe" for "--all" flag: boolean: parsing "maybe": invalid syntax)")},
      {{"instances", "list", "--all=no"},
       Fails(R"(invalid argument "no" for "--all" flag: boolean: parsing "no": invalid syntax)")},
      {{"-h=maybe"},
       Fails(
           R"(invalid argument "maybe" for "-h, --help" flag: boolean: parsing "maybe": invalid syntax)")},
      // The first bad word ends parsing; an option error wins over the help switch.
      {{"instances", "list", "--help", "--bogus", "-x"}, Fails("unknown flag: --bogus")},
      {{"instances", "update", "--wait=maybe", "-h"},
       Fails(
           R"(invalid argument "maybe" for "--wait" flag: boolean: parsing "maybe": invalid syntax)")},
      // The rest of the cluster is named, not the whole word.
      {{"instances", "list", "-hx"}, Fails("unknown shorthand flag: 'x' in -x")},
      {{"-hp"}, Fails("flag needs an argument: 'p' in -p")},
      {{"projects", "-\xc3\xa9"}, Fails("unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9")},
      {{"projects", "-\xff"}, Fails("unknown shorthand flag: '\\xff' in -\xff")},
      {{"projects", "--Project", "x"}, Fails("unknown flag: --Project")},
      {{"projects", "--api_url=x"}, Fails("unknown flag: --api_url")},
      // "-o" is taken as the value of --project, "json" is left over.
      {{"instances", "list", "--project", "-o", "json"},
       Fails(R"(unknown command "json" for "tarvane instances list")")},
      // During resolution --wait is no option of the group and takes "delete" as its value.
      {{"instances", "--wait", "delete", "i-1"}, Fails("unknown flag: --wait")},
      // "instances" is taken as the value of the unknown --bogus.
      {{"--bogus", "instances", "list"}, Fails(R"(unknown command "list" for "tarvane")")},
      {{"--help", "instances", "list"}, Fails(R"(unknown command "list" for "tarvane")")},
      {{"instances", "create", "-f", "x.json", "extra"},
       Fails(R"(unknown command "extra" for "tarvane instances create")")},
      {{"projects", "--timeout", "1h30"},
       Fails(
           R"(invalid argument "1h30" for "--timeout" flag: time: missing unit in duration "1h30")")},
      {{"bo\"gus\x01"}, Fails(R"(unknown command "bo\"gus\x01" for "tarvane")")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunLine(c.words), c.expected) << testing::PrintToString(c.words);
  }
}

TEST(CommandLine, LinesThatRun) {
  // The handlers echo the command path and the arguments left after parsing, so one line shows
  // both what was resolved and which words were used up as options.
  auto ran = [](const std::string& line) { return Outcome{line + "\n", "", 0}; };
  // An empty word is passed over in the search for the command and kept as an argument. The group
  // does not know -f, so it takes body.json as its value and create is still found; --wait=true
  // carries its own value and takes nothing. In operations -p get get get, the first get is the
  // project, the second names the command and the third is the argument. "--" itself is dropped,
  // and --data after it is a plain argument.
  const Case cases[] = {
      {{"instances", "get", "instances"}, ran("tarvane instances get [`instances`]")},
      {{"instances", "get", "--", "-x1"}, ran("tarvane instances get [`-x1`]")},
      {{"instances", "get", ""}, ran("tarvane instances get [``]")},
      {{"", "instances", "get"}, ran("tarvane instances get [``]")},
      {{"instances", "get", "-"}, ran("tarvane instances get [`-`]")},
      {{"-p", "list", "instances", "list"}, ran("tarvane instances list []")},
      {{"-o", "json", "instances", "list"}, ran("tarvane instances list []")},
      {{"instances", "-o", "json", "list"}, ran("tarvane instances list []")},
      {{"instances", "list", "-o", "json"}, ran("tarvane instances list []")},
      {{"instances", "-f", "body.json", "create"}, ran("tarvane instances create []")},
      {{"instances", "--wait=true", "delete", "i-1"}, ran("tarvane instances delete [`i-1`]")},
      {{"instances", "delete", "--wait", "i-1"}, ran("tarvane instances delete [`i-1`]")},
      {{"api", "GET", "/v1/x", "-d", "-1"}, ran("tarvane api [`GET` `/v1/x`]")},
      {{"api", "--", "GET", "--data"}, ran("tarvane api [`GET` `--data`]")},
      {{"kubernetes-clusters", "kubeconfig", "k-1"},
       ran("tarvane kubernetes-clusters kubeconfig [`k-1`]")},
      {{"operations", "wait", "op-1"}, ran("tarvane operations wait [`op-1`]")},
      {{"configure"}, ran("tarvane configure []")},
      // The first occurrence of a command word is taken out, an equal option value stays.
      {{"operations", "-p", "get", "get", "get"}, ran("tarvane operations get [`get`]")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunLine(c.words), c.expected) << testing::PrintToString(c.words);
  }
}

TEST(CommandLine, OptionValuesReachTheirVariables) {
  // All lines end with the same value. In -hpprj-1 the boolean h takes nothing, so the cluster
  // goes on to p, and the rest of the word is its value. With -p x --project=prj-1 the later one
  // wins.
  for (const Words& words : std::vector<Words>{{"-pprj-1"},
                                               {"-p", "prj-1"},
                                               {"-p=prj-1"},
                                               {"--project", "prj-1"},
                                               {"--project=prj-1"},
                                               {"-p", "x", "--project=prj-1"},
                                               {"-hpprj-1"}}) {
    // Options write into the tree, so each line gets a new one; a value left from the line before
    // would hide a failure.
    auto tree = NewTree();
    // The outcome is left aside: these lines name no command, and only the stored option value
    // matters.
    RunTree(*tree, words);
    EXPECT_EQ(tree->globals.project, "prj-1") << testing::PrintToString(words);
  }

  struct TextCase {
    Words words;
    std::string project;
    std::string output;
  };
  // A shorthand drops "=" only when text follows it: -p=prj-1 gives prj-1, but -p= gives "="
  // itself. The long form splits at the first "=", so --project= is empty and --project=a=b gives
  // a=b. In -pa=b the "=" does not directly follow the letter and stays in the value.
  const TextCase texts[] = {
      {{"-p="}, "=", "table"},
      {{"--project="}, "", "table"},
      {{"-p", "-o"}, "-o", "table"},
      {{"--output", "json", "--output", "table"}, "", "table"},
      {{"-o=json", "-pa=b"}, "a=b", "json"},
      {{"--project=a=b"}, "a=b", "table"},
      {{"-ojson"}, "", "json"},
  };
  for (const TextCase& c : texts) {
    auto tree = NewTree();
    RunTree(*tree, c.words);
    EXPECT_EQ(tree->globals.project, c.project) << testing::PrintToString(c.words);
    EXPECT_EQ(tree->globals.output, c.output) << testing::PrintToString(c.words);
  }

  struct BoolCase {
    std::string word;
    bool all;
  };
  const BoolCase booleans[] = {
      {"--all", true},        {"--all=0", false}, {"--all=F", false},     {"--all=False", false},
      {"--all=FALSE", false}, {"--all=f", false}, {"--all=false", false}, {"--all=1", true},
      {"--all=t", true},      {"--all=T", true},  {"--all=TRUE", true},   {"--all=True", true},
  };
  for (const BoolCase& c : booleans) {
    auto tree = NewTree();
    // The default is true, so --all=false goes first; without it the true rows would pass even if
    // the second word were ignored.
    Outcome outcome = RunTree(*tree, {"instances", "list", "--all=false", c.word});
    EXPECT_EQ(outcome.status, 0) << c.word;
    // Index 0 is the storage of instances, the first group.
    EXPECT_EQ(tree->listAll[0], c.all) << c.word;
  }

  using std::chrono::nanoseconds, std::chrono::seconds;
  // A value that begins with a dash, such as -5s, is still taken as the value of --timeout. Zero
  // needs no unit, with or without a sign, while 90 does. 1.5m is 1.5 times 60, thus 90 seconds.
  const std::pair<std::string, nanoseconds> durations[] = {
      {"1.5m", seconds(90)}, {"-5s", seconds(-5)},     {"0", seconds(0)},
      {"-0", seconds(0)},    {"1h30m", seconds(5400)},
  };
  for (const auto& [value, expected] : durations) {
    auto tree = NewTree();
    EXPECT_EQ(RunTree(*tree, {"projects", "--timeout", value}).status, 0) << value;
    EXPECT_EQ(tree->globals.timeout, expected) << value;
  }
}

TEST(CommandLine, DefaultsChangedMarksAndSharedStorage) {
  auto tree = NewTree();
  EXPECT_EQ(tree->globals.output, "table");
  EXPECT_EQ(tree->globals.timeout, std::chrono::seconds(60));
  EXPECT_TRUE(tree->listAll[0]);

  // instances is the first group: its create, update and delete share one storage.
  RunTree(*tree, {"instances", "update", "i-1", "-d", "{}", "--wait", "--project="});
  EXPECT_EQ(tree->changes[0].data, "{}");
  EXPECT_TRUE(tree->changes[0].wait);
  // The second group has its own storage, so --wait given to instances does not touch it.
  EXPECT_FALSE(tree->changes[1].wait);
  auto rootOptions = cl::EffectiveOptions(tree->root);
  EXPECT_TRUE(cl::FindOption(rootOptions, "project")->changed);
  EXPECT_FALSE(cl::FindOption(rootOptions, "output")->changed);
}

// What the completion request will need: a hidden command with a second name, options
// parsing switched off and the at-least rule.
TEST(CommandLine, HiddenAliasedCommandWithoutOptionParsing) {
  auto tree = NewTree();
  cl::Command probe;
  // The first word of the use line is the command's name; the rest is only shown in the usage
  // line.
  probe.useLine = "__probe [command-line]";
  probe.shortDescription = "probe";
  probe.hidden = true;
  // The second name leads to the same command, but the path is printed with the first:
  // __probeNoDesc echoes tarvane __probe.
  probe.aliases = {"__probeNoDesc"};
  // Words reach the handler as typed, even "--", which normal parsing drops.
  probe.optionParsingOff = true;
  probe.argRule = cl::ArgRule::kAtLeast;
  probe.argCount = 1;
  probe.handler = tarvane::sample::EchoHandler();
  // probe is moved from here and must not be read afterwards; the runs below reach the command
  // through the tree.
  cl::AddCommand(tree->root, std::move(probe));

  EXPECT_EQ(RunTree(*tree, {"__probeNoDesc", "-x", "--bogus", "--"}),
            (Outcome{"tarvane __probe [`-x` `--bogus` `--`]\n", "", 0}));
  EXPECT_EQ(RunTree(*tree, {"__probe"}), Fails("requires at least 1 arg(s), only received 0"));
  // __prob is one edit away from __probe, yet no suggestion follows the message, because a hidden
  // command is not offered.
  EXPECT_EQ(RunTree(*tree, {"__prob"}), Fails(R"(unknown command "__prob" for "tarvane")"));
  // An empty line prints the root help, where the hidden name must not appear.
  EXPECT_EQ(RunTree(*tree, {}).out.find("__probe"), std::string::npos);
}

}  // namespace
