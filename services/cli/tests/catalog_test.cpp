#include "catalog.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace cl = tarvane::commandline;
using tarvane::findResourceKind;
using tarvane::resourceCommand;
using tarvane::resourceKinds;

TEST(ResourceKinds, TwentyFiveRowsNamedAsTheirPaths) {
  std::set<std::string_view> names;
  for (const auto& kind : resourceKinds) {
    EXPECT_FALSE(kind.shortDescription.empty());
    names.insert(kind.path);
  }
  EXPECT_EQ(names.size(), 25u);
  EXPECT_EQ(resourceKinds.front().path, "instances");
  EXPECT_EQ(resourceKinds[18].shortDescription,
            "Managed services (databases, queues, load balancers, \xe2\x80\xa6)");
  EXPECT_EQ(resourceKinds.back().path, "operations");
}

struct child {
  std::string usage;
  std::string shortDescription;
  cl::ArgRule rule;
  int count;
  std::vector<std::string> options;
};

std::vector<child> summaries(const cl::Command& group) {
  std::vector<child> children;
  for (const auto& c : cl::childrenOf(group)) {
    child summary{c->usage, c->shortDescription, c->argRule, c->argCount, {}};
    for (const auto& o : c->options) summary.options.push_back(o->name);
    EXPECT_TRUE(c->handler) << c->usage;
    children.push_back(std::move(summary));
  }
  return children;
}

void expectChildren(const cl::Command& group, const std::vector<child>& expected) {
  auto children = summaries(group);
  ASSERT_EQ(children.size(), expected.size()) << group.usage;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(children[i].usage, expected[i].usage);
    EXPECT_EQ(children[i].shortDescription, expected[i].shortDescription);
    EXPECT_EQ(children[i].rule, expected[i].rule) << expected[i].usage;
    EXPECT_EQ(children[i].count, expected[i].count) << expected[i].usage;
    EXPECT_EQ(children[i].options, expected[i].options) << expected[i].usage;
  }
}

// The change commands that every group but operations has after list and get.
std::vector<child> changeChildren(const std::string& name) {
  return {{"create",
           "Create one of " + name + " from a JSON body (as in the API)",
           cl::ArgRule::none,
           0,
           {"file", "data", "wait"}},
          {"update <id>",
           "Change one of " + name + " with a JSON merge patch",
           cl::ArgRule::exactly,
           1,
           {"file", "data", "wait"}},
          {"delete <id>", "Delete one of " + name, cl::ArgRule::exactly, 1, {"wait"}}};
}

TEST(ResourceCommand, GroupsReadAndChange) {
  tarvane::globals g;
  auto group = resourceCommand(g, *findResourceKind("ssh-keys"));
  EXPECT_EQ(group->usage, "ssh-keys");
  EXPECT_EQ(group->shortDescription, "SSH keys");
  EXPECT_FALSE(group->handler);
  std::vector<child> expected = {{"list", "List ssh-keys", cl::ArgRule::none, 0, {"all"}},
                                 {"get <id>", "Show one of ssh-keys", cl::ArgRule::exactly, 1, {}}};
  for (auto& c : changeChildren("ssh-keys")) expected.push_back(std::move(c));
  expectChildren(*group, expected);

  const auto& all = *cl::childrenOf(*group)[0]->options[0];
  EXPECT_EQ(all.kind, cl::OptionKind::boolean);
  EXPECT_EQ(all.shorthand, 0);
  EXPECT_EQ(all.usage, "follow every page");
  EXPECT_EQ(all.defaultText, "true");

  struct optionForm {
    std::string name;
    char shorthand;
    cl::OptionKind kind;
    std::string usage;
    std::string defaultText;
  };
  const optionForm forms[] = {
      {"file", 'f', cl::OptionKind::text, "request body file (- for stdin)", ""},
      {"data", 'd', cl::OptionKind::text, "request body as JSON", ""},
      {"wait", 0, cl::OptionKind::boolean, "wait for the operation to finish", "false"},
  };
  const auto& create = *cl::childrenOf(*group)[2];
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    const auto& option = *create.options[i];
    EXPECT_EQ(option.shorthand, forms[i].shorthand) << forms[i].name;
    EXPECT_EQ(option.kind, forms[i].kind) << forms[i].name;
    EXPECT_EQ(option.usage, forms[i].usage) << forms[i].name;
    EXPECT_EQ(option.defaultText, forms[i].defaultText) << forms[i].name;
  }
  // create, update and delete share one storage for each option.
  const auto& update = *cl::childrenOf(*group)[3];
  const auto& remove = *cl::childrenOf(*group)[4];
  EXPECT_EQ(create.options[0]->target, update.options[0]->target);
  EXPECT_EQ(create.options[1]->target, update.options[1]->target);
  EXPECT_EQ(create.options[2]->target, update.options[2]->target);
  EXPECT_EQ(create.options[2]->target, remove.options[0]->target);
}

TEST(ResourceCommand, OperationsAreOnlyWaitedFor) {
  tarvane::globals g;
  auto group = resourceCommand(g, *findResourceKind("operations"));
  expectChildren(*group,
                 {{"list", "List operations", cl::ArgRule::none, 0, {"all"}},
                  {"get <id>", "Show one of operations", cl::ArgRule::exactly, 1, {}},
                  {"wait <id>", "Wait for an operation to finish", cl::ArgRule::exactly, 1, {}}});
}

TEST(ResourceCommand, KubernetesClustersAlsoGetKubeconfig) {
  tarvane::globals g;
  auto group = resourceCommand(g, *findResourceKind("kubernetes-clusters"));
  std::vector<child> expected = {
      {"list", "List kubernetes-clusters", cl::ArgRule::none, 0, {"all"}},
      {"get <id>", "Show one of kubernetes-clusters", cl::ArgRule::exactly, 1, {}}};
  for (auto& c : changeChildren("kubernetes-clusters")) expected.push_back(std::move(c));
  expected.push_back({"kubeconfig <id>",
                      "Print the cluster's kubeconfig (sign-in with kubelogin)",
                      cl::ArgRule::exactly,
                      1,
                      {}});
  expectChildren(*group, expected);
}

}  // namespace
