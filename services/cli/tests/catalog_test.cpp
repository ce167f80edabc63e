#include "catalog.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace cl = tarvane::commandline;
using tarvane::resourceCommand;
using tarvane::resourceKinds;

TEST(ResourceKinds, TwentyFiveRowsNamedAsTheirPaths) {
  std::set<std::string_view> names;
  for (const auto& kind : resourceKinds) {
    EXPECT_EQ(kind.name, kind.path);
    EXPECT_FALSE(kind.shortDescription.empty());
    names.insert(kind.name);
  }
  EXPECT_EQ(names.size(), 25u);
  EXPECT_EQ(resourceKinds.front().name, "instances");
  EXPECT_EQ(resourceKinds[18].shortDescription,
            "Managed services (databases, queues, load balancers, \xe2\x80\xa6)");
  EXPECT_EQ(resourceKinds.back().name, "operations");
}

struct child {
  std::string usage;
  std::string shortDescription;
  cl::ArgRule rule;
  int count;
  std::vector<std::string> options;
};

std::vector<child> childrenOf(const cl::Command& group) {
  std::vector<child> children;
  for (const auto& c : group.children) {
    child summary{c->usage, c->shortDescription, c->argRule, c->argCount, {}};
    for (const auto& o : c->options) summary.options.push_back(o->name);
    EXPECT_TRUE(c->handler) << c->usage;
    children.push_back(std::move(summary));
  }
  return children;
}

void expectChildren(const cl::Command& group, const std::vector<child>& expected) {
  auto children = childrenOf(group);
  ASSERT_EQ(children.size(), expected.size()) << group.usage;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(children[i].usage, expected[i].usage);
    EXPECT_EQ(children[i].shortDescription, expected[i].shortDescription);
    EXPECT_EQ(children[i].rule, expected[i].rule) << expected[i].usage;
    EXPECT_EQ(children[i].count, expected[i].count) << expected[i].usage;
    EXPECT_EQ(children[i].options, expected[i].options) << expected[i].usage;
  }
}

TEST(ResourceCommand, GroupsReadWithListAndGet) {
  tarvane::globals g;
  auto group = resourceCommand(g, "ssh-keys", "ssh-keys", "SSH keys");
  EXPECT_EQ(group->usage, "ssh-keys");
  EXPECT_EQ(group->shortDescription, "SSH keys");
  EXPECT_FALSE(group->handler);
  expectChildren(*group, {{"list", "List ssh-keys", cl::ArgRule::none, 0, {"all"}},
                          {"get <id>", "Show one of ssh-keys", cl::ArgRule::exactly, 1, {}}});

  const auto& all = *group->children[0]->options[0];
  EXPECT_EQ(all.kind, cl::OptionKind::boolean);
  EXPECT_EQ(all.shorthand, 0);
  EXPECT_EQ(all.usage, "follow every page");
  EXPECT_EQ(all.defaultText, "true");
}

TEST(ResourceCommand, KubernetesClustersAlsoGetKubeconfig) {
  tarvane::globals g;
  auto group = resourceCommand(g, "kubernetes-clusters", "kubernetes-clusters", "x");
  expectChildren(*group,
                 {{"list", "List kubernetes-clusters", cl::ArgRule::none, 0, {"all"}},
                  {"get <id>", "Show one of kubernetes-clusters", cl::ArgRule::exactly, 1, {}},
                  {"kubeconfig <id>",
                   "Print the cluster's kubeconfig (sign-in with kubelogin)",
                   cl::ArgRule::exactly,
                   1,
                   {}}});
}

}  // namespace
