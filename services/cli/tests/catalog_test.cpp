/*
 * Checks the table of resource kinds and the command group that resourceCommand builds from one of
 * its rows. Summaries flattens a group's children into plain values, and ExpectChildren compares
 * those by position with an expected list. The three groups tested differ in shape: ssh-keys has
 * the common set of commands, operations has wait in place of the change commands, and
 * kubernetes-clusters has one command more. Commands are inspected but their handlers are not run,
 * so no server is needed.
 */
#include "catalog.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace cl = tarvane::commandline;
using tarvane::FindResourceKind;
using tarvane::resourceCommand;
using tarvane::resourceKinds;

TEST(ResourceKinds, TwentyFiveRowsNamedAsTheirPaths) {
  std::set<std::string_view> names;
  for (const auto& kind : resourceKinds) {
    EXPECT_FALSE(kind.shortDescription.empty());
    // A path entered twice is kept once in the set, so the count below is of distinct paths.
    names.insert(kind.path);
  }
  EXPECT_EQ(names.size(), 25u);
  EXPECT_EQ(resourceKinds.front().path, "instances");
  // The index pins the table's own order, which is not alphabetical: it starts with instances and
  // ends with operations. The escaped bytes are the UTF-8 form of the ellipsis.
  EXPECT_EQ(resourceKinds[18].shortDescription,
            "Managed services (databases, queues, load balancers, \xe2\x80\xa6)");
  EXPECT_EQ(resourceKinds.back().path, "operations");
}

// The parts of a command that a test can write down as a literal and compare.
struct child {
  std::string useLine;
  std::string shortDescription;
  cl::ArgRule rule;
  int count;
  std::vector<std::string> options;
};

std::vector<child> Summaries(const cl::Command& group) {
  std::vector<child> children;
  for (const auto& c : cl::ChildrenOf(group)) {
    child summary{c->useLine, c->shortDescription, c->argRule, c->argCount, {}};
    for (const auto& o : c->options) summary.options.push_back(o->name);
    // A handler has no literal to compare with, so its presence is checked while the summary is
    // made. A failure names the command but does not stop the loop.
    EXPECT_TRUE(c->handler) << c->useLine;
    children.push_back(std::move(summary));
  }
  return children;
}

// Order counts, since children are matched by index. The size check comes first because the loop
// indexes both vectors; when it fails it leaves this helper, not the calling test.
void ExpectChildren(const cl::Command& group, const std::vector<child>& expected) {
  auto children = Summaries(group);
  ASSERT_EQ(children.size(), expected.size()) << group.useLine;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(children[i].useLine, expected[i].useLine);
    EXPECT_EQ(children[i].shortDescription, expected[i].shortDescription);
    EXPECT_EQ(children[i].rule, expected[i].rule) << expected[i].useLine;
    EXPECT_EQ(children[i].count, expected[i].count) << expected[i].useLine;
    EXPECT_EQ(children[i].options, expected[i].options) << expected[i].useLine;
  }
}

// The change commands that every group but operations has after list and get.
std::vector<child> ChangeChildren(const std::string& name) {
  // The group's name goes into the descriptions as it is, so ssh-keys gives "Delete one of
  // ssh-keys". Delete has no body options, which puts wait at index 0 there but at index 2 in
  // create and update.
  return {{"create",
           "Create one of " + name + " from a JSON body (as in the API)",
           cl::ArgRule::kNone,
           0,
           {"file", "data", "wait"}},
          {"update <id>",
           "Change one of " + name + " with a JSON merge patch",
           cl::ArgRule::kExactly,
           1,
           {"file", "data", "wait"}},
          {"delete <id>", "Delete one of " + name, cl::ArgRule::kExactly, 1, {"wait"}}};
}

TEST(ResourceCommand, GroupsReadAndChange) {
  tarvane::globals g;
  auto group = resourceCommand(g, *FindResourceKind("ssh-keys"));
  EXPECT_EQ(group->useLine, "ssh-keys");
  EXPECT_EQ(group->shortDescription, "SSH keys");
  // The group itself has no handler, unlike its children, which Summaries expects to have one.
  EXPECT_FALSE(group->handler);
  std::vector<child> expected = {
      {"list", "List ssh-keys", cl::ArgRule::kNone, 0, {"all"}},
      {"get <id>", "Show one of ssh-keys", cl::ArgRule::kExactly, 1, {}}};
  for (auto& c : ChangeChildren("ssh-keys")) expected.push_back(std::move(c));
  ExpectChildren(*group, expected);

  // Index 0 is list, as the expected order above lays down, and all is its one option. The
  // summaries hold just option names, so the other properties are checked here.
  const auto& all = *cl::ChildrenOf(*group)[0]->options[0];
  EXPECT_EQ(all.kind, cl::OptionKind::kBoolean);
  EXPECT_EQ(all.shorthand, 0);
  EXPECT_EQ(all.usage, "follow every page");
  EXPECT_EQ(all.defaultText, "true");

  struct OptionForm {
    std::string name;
    char shorthand;
    cl::OptionKind kind;
    std::string usage;
    std::string defaultText;
  };
  // Same order as create's options. The names were compared by ExpectChildren, so here they serve
  // to label failures.
  const OptionForm forms[] = {
      {"file", 'f', cl::OptionKind::kText, "request body file (- for stdin)", ""},
      {"data", 'd', cl::OptionKind::kText, "request body as JSON", ""},
      {"wait", 0, cl::OptionKind::kBoolean, "wait for the operation to finish", "false"},
  };
  const auto& create = *cl::ChildrenOf(*group)[2];
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    const auto& option = *create.options[i];
    EXPECT_EQ(option.shorthand, forms[i].shorthand) << forms[i].name;
    EXPECT_EQ(option.kind, forms[i].kind) << forms[i].name;
    EXPECT_EQ(option.usage, forms[i].usage) << forms[i].name;
    EXPECT_EQ(option.defaultText, forms[i].defaultText) << forms[i].name;
  }
  // create, update and delete share one storage for each option.
  const auto& update = *cl::ChildrenOf(*group)[3];
  // Delete's single option is wait, hence its index 0 is compared with create's index 2.
  const auto& remove = *cl::ChildrenOf(*group)[4];
  EXPECT_EQ(create.options[0]->target, update.options[0]->target);
  EXPECT_EQ(create.options[1]->target, update.options[1]->target);
  EXPECT_EQ(create.options[2]->target, update.options[2]->target);
  EXPECT_EQ(create.options[2]->target, remove.options[0]->target);
}

// An operation can be read and waited for but not created, changed or deleted, so the list is
// written out without ChangeChildren.
TEST(ResourceCommand, OperationsAreOnlyWaitedFor) {
  tarvane::globals g;
  auto group = resourceCommand(g, *FindResourceKind("operations"));
  ExpectChildren(*group,
                 {{"list", "List operations", cl::ArgRule::kNone, 0, {"all"}},
                  {"get <id>", "Show one of operations", cl::ArgRule::kExactly, 1, {}},
                  {"wait <id>", "Wait for an operation to finish", cl::ArgRule::kExactly, 1, {}}});
}

TEST(ResourceCommand, KubernetesClustersAlsoGetKubeconfig) {
  tarvane::globals g;
  auto group = resourceCommand(g, *FindResourceKind("kubernetes-clusters"));
  std::vector<child> expected = {
      {"list", "List kubernetes-clusters", cl::ArgRule::kNone, 0, {"all"}},
      {"get <id>", "Show one of kubernetes-clusters", cl::ArgRule::kExactly, 1, {}}};
  for (auto& c : ChangeChildren("kubernetes-clusters")) expected.push_back(std::move(c));
  // kubeconfig has to come after the change commands, because the comparison goes by position.
  expected.push_back({"kubeconfig <id>",
                      "Print the cluster's kubeconfig (sign-in with kubelogin)",
                      cl::ArgRule::kExactly,
                      1,
                      {}});
  ExpectChildren(*group, expected);
}

}  // namespace
