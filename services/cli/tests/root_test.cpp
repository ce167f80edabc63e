/*
 * Checks how the root command is put together from child builders, and how the global options
 * combine with settings from the environment to form an API client and project paths.
 */
#include "root.hpp"
#include "api.hpp"
#include "configure.hpp"

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "testing/process.hpp"

namespace tarvane {
namespace {

using tarvane::testing::EnvGuard;
using tarvane::testing::TempDir;

std::vector<std::string> ChildNames(const commandline::Command& command) {
  std::vector<std::string> names;
  for (const auto& child : commandline::ChildrenOf(command))
    names.emplace_back(commandline::CommandName(*child));
  return names;
}

TEST(Root, RegistersTheChildrenSortedByName) {
  // The returned builder runs later, inside newRoot, so it captures the usage text by value.
  auto named = [](std::string usage) -> ChildBuilder {
    return [usage](globals&) {
      auto command = std::make_unique<commandline::Command>();
      command->useLine = usage;
      return command;
    };
  };
  // The builders are deliberately out of order. A name is the first word of the usage line, so
  // "zones <id>" is listed as zones.
  std::vector<ChildBuilder> children{ApiCommand, ConfigureCommand};
  children.push_back(named("zones <id>"));
  children.push_back(named("a-groups"));
  auto tree = newRoot(children);
  EXPECT_EQ(ChildNames(*tree.root),
            (std::vector<std::string>{"a-groups", "api", "configure", "zones"}));
  for (const auto& child : tree.root->children) EXPECT_EQ(child->parent, tree.root.get());
  EXPECT_EQ(tree.options->output, "table");
  EXPECT_EQ(tree.options->timeout, std::chrono::seconds(60));
}

TEST(Root, ClientAppliesTheOptionsOverTheSettings) {
  TempDir dir;
  EnvGuard env;
  // Points the configuration lookup at an empty directory, so settings saved on the machine cannot
  // affect the result.
  env.Set("XDG_CONFIG_HOME", dir.Path());
  env.Set("TARVANE_API_URL", "http://env.example");
  env.Set("TARVANE_API_KEY", "tvk_env");
  env.Set("TARVANE_PROJECT", "prj-env");
  globals g;

  auto [plain, plainSettings] = g.client();
  EXPECT_EQ(plain.BaseURL, "http://env.example");
  EXPECT_EQ(plain.APIKey, "tvk_env");
  EXPECT_EQ(plain.UserAgent, "tarvane-cli/0.1.407");
  EXPECT_EQ(plainSettings.Project, "prj-env");
  ASSERT_NE(plain.HTTP, nullptr);
  EXPECT_EQ(plain.HTTP->Timeout, std::chrono::seconds(60));
  EXPECT_EQ(plain.PollInterval, std::chrono::nanoseconds(0));

  // Changes the same object to show that options win over the environment. The key is not
  // overridden and stays tvk_env, and the trailing slash of the address is kept.
  g.apiURL = "http://option.example/";
  g.project = "prj-option";
  g.timeout = std::chrono::seconds(-5);
  auto [c, settings] = g.client();
  EXPECT_EQ(c.BaseURL, "http://option.example/");
  EXPECT_EQ(settings, (config{"http://option.example/", "tvk_env", "prj-option"}));
  EXPECT_LE(c.HTTP->Timeout.count(), 0);  // no limit
}

TEST(Root, ProjectPathEscapesTheProjectOnly) {
  globals g;
  auto missing = g.projectPath(config{}, "instances");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no project: pass --project prj-… or set TARVANE_PROJECT");
  // The rest of the path passes through unchanged: escaping it again would turn i%2F1 into
  // i%252F1.
  EXPECT_EQ(g.projectPath(config{.Project = "a b/c"}, "instances/i%2F1?x=y"),
            "/v1/projects/a%20b%2Fc/instances/i%2F1?x=y");
}

}  // namespace
}  // namespace tarvane
