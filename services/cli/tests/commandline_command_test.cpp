// The command tree's queries: children in name order, and which options a command sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commandline/command.hpp"

namespace {

namespace cl = tarvane::commandline;

// Reduces commands to their names, in the order given, so that whole lists can be compared. The
// name is the first word of the use line: `gamma <id>` gives `gamma`.
std::vector<std::string> Names(const std::vector<cl::Command*>& commands) {
  std::vector<std::string> names;
  for (const cl::Command* c : commands) names.emplace_back(cl::CommandName(*c));
  return names;
}

// Identifies options by their usage text, since the test below gives several options the same name
// and only this text tells which one was chosen.
std::vector<std::string> Usages(const std::vector<cl::Option*>& options) {
  std::vector<std::string> usages;
  for (const cl::Option* o : options) usages.push_back(o->usage);
  return usages;
}

TEST(CommandTree, SortedChildrenOrdersByNameWhateverTheRegistrationOrder) {
  const std::vector<std::vector<std::string>> registrations = {
      {},
      {"only"},
      {"alpha", "beta", "gamma <id>"},      // already in order
      {"gamma <id>", "beta", "alpha"},      // reversed
      {"beta", "delta", "gamma", "alpha"},  // one latecomer, as built-in commands are
      {"b", "a-b", "a", "ab", "a-a", "B"},  // byte order: upper case and '-' first
  };
  for (const auto& registration : registrations) {
    cl::Command parent;
    parent.useLine = "root";
    std::vector<std::string> expected;
    for (const std::string& useLine : registration) {
      cl::AddCommand(parent, cl::Command{.useLine = useLine});
      // Without a space `find` returns `npos`, and `substr` then takes the whole line.
      expected.push_back(useLine.substr(0, useLine.find(' ')));
    }
    // Strings compare byte by byte, so the last registration becomes B, a, a-a, a-b, ab, b.
    std::ranges::sort(expected);
    EXPECT_EQ(Names(cl::SortedChildren(parent)), expected)
        << ::testing::PrintToString(registration);
    // The tree itself keeps the registration order.
    ASSERT_EQ(parent.children.size(), registration.size());
    // `front()` on an empty vector is undefined, and the first registration has no children.
    if (!registration.empty()) {
      EXPECT_EQ(parent.children.front()->useLine, registration.front());
    }
  }
}

TEST(CommandTree, OptionsOwnFirstThenTheNearestAncestorsPersistentOnes) {
  std::string a, b, c, d, e;
  cl::Command root;
  root.useLine = "root";
  cl::TextOption(root, a, {"project", 'p', "root project", cl::Scope::kPersistent});
  cl::TextOption(root, b, {"output", 'o', "root output", cl::Scope::kPersistent});
  cl::TextOption(root, c, {"local-to-root", 0, "root only"});
  // `AddCommand` returns a reference to the stored child. Later options and children must be added
  // through it to become part of the tree.
  cl::Command& group = cl::AddCommand(root, cl::Command{.useLine = "group"});
  cl::TextOption(group, d, {"output", 0, "group output", cl::Scope::kPersistent});
  cl::Command& leaf = cl::AddCommand(group, cl::Command{.useLine = "leaf"});
  cl::TextOption(leaf, e, {"project", 0, "leaf project"});

  EXPECT_EQ(Usages(cl::LocalOptions(leaf)), std::vector<std::string>{"leaf project"});
  // The leaf's own --project hides the root's; the group's --output hides the root's; the
  // root's local option reaches no descendant.
  EXPECT_EQ(Usages(cl::InheritedOptions(leaf)), std::vector<std::string>{"group output"});
  EXPECT_EQ(Usages(cl::EffectiveOptions(leaf)),
            (std::vector<std::string>{"leaf project", "group output"}));
  // Only the root's project option is left, because the group's own output option hides the
  // root's.
  EXPECT_EQ(Usages(cl::InheritedOptions(group)), std::vector<std::string>{"root project"});
  EXPECT_EQ(Usages(cl::EffectiveOptions(group)),
            (std::vector<std::string>{"group output", "root project"}));
  // The local option was registered last but comes first: a command's non-persistent options
  // precede its persistent ones, which keep their registration order.
  EXPECT_EQ(Usages(cl::EffectiveOptions(root)),
            (std::vector<std::string>{"root only", "root project", "root output"}));
  EXPECT_TRUE(cl::InheritedOptions(root).empty());
}

}  // namespace
