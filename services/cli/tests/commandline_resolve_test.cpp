// Resolution of the command words: the command a line names, the words left for it, and the
// unknown-command error with its suggestions.
#include <gtest/gtest.h>

#include "commandline/parse.hpp"
#include "commandline/resolve.hpp"
#include "sample_tree.hpp"

namespace {

namespace cl = tarvane::commandline;
using tarvane::sample::Fails;
using tarvane::sample::NewTree;
using tarvane::sample::Outcome;
using tarvane::sample::RunLine;
using Words = std::vector<std::string>;

struct Case {
  Words words;
  Outcome expected;
};

TEST(Resolve, UnknownCommandsWithSuggestions) {
  auto unknown = [](const std::string& word, const std::string& block) {
    return Fails("unknown command \"" + word + "\" for \"tarvane\"" + block);
  };
  const Case cases[] = {
      {{"instnces"}, unknown("instnces", "\n\nDid you mean this?\n\tinstances\n")},
      {{"Instances"}, unknown("Instances", "\n\nDid you mean this?\n\tinstances\n")},
      // Near in spelling, or the start of a name; in the order of the children, the built-in
      // commands last.
      {{"op"}, unknown("op", "\n\nDid you mean this?\n\tapi\n\toperations\n")},
      {{"c"}, unknown("c", "\n\nDid you mean this?\n\tconfigure\n\tcompletion\n")},
      {{"hlep"}, unknown("hlep", "")},
      {{"list"}, unknown("list", "")},
      {{"-p", "x", "OPER", "list"}, unknown("OPER", "\n\nDid you mean this?\n\toperations\n")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunLine(c.words), c.expected) << testing::PrintToString(c.words);
  }
  // The exact five lines the entry point prints.
  EXPECT_EQ(RunLine({"instnces"}).err,
            "Error: unknown command \"instnces\" for \"tarvane\"\n\nDid you mean this?\n"
            "\tinstances\n\n");
}

TEST(Resolve, CommandWordsWithoutRunning) {
  auto tree = NewTree();
  auto resolved = cl::Resolve(tree->root, Words{"-p", "list", "instances", "list", "x"});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(cl::CommandPath(*resolved->command), "tarvane instances list");
  EXPECT_EQ(resolved->words, (Words{"-p", "list", "x"}));

  auto parsed = cl::ParseOptions(*resolved->command, resolved->words);
  EXPECT_EQ(parsed, Words{"x"});
  EXPECT_EQ(tree->globals.project, "list");

  EXPECT_EQ(cl::Resolve(tree->root, Words{"nope"}).error(),
            R"(unknown command "nope" for "tarvane")");
  EXPECT_EQ(cl::FirstCommandWord(tree->root, Words{"--timeout", "x", "-", "-p=1", "operations"}),
            std::optional<std::size_t>{4});
  EXPECT_EQ(cl::FirstCommandWord(tree->root, Words{"-o", "--", "--", "x"}), std::nullopt);
}

TEST(Resolve, EditDistanceOverBytes) {
  EXPECT_EQ(cl::EditDistance("", ""), 0u);
  EXPECT_EQ(cl::EditDistance("vpc", "api"), 2u);
  EXPECT_EQ(cl::EditDistance("instnces", "instances"), 1u);
  EXPECT_EQ(cl::EditDistance("hlep", "help"), 2u);
  EXPECT_EQ(cl::EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(cl::EditDistance("\xc3\xa9", "e"), 2u);  // two bytes, not one character
}

}  // namespace
