#include "catalog.hpp"

#include <string>

#include "change.hpp"
#include "read_commands.hpp"

namespace tarvane {

namespace cl = commandline;

namespace {

std::unique_ptr<cl::Command> leaf(std::string usage, std::string shortDescription, int args) {
  auto command = std::make_unique<cl::Command>();
  command->usage = std::move(usage);
  command->shortDescription = std::move(shortDescription);
  command->argRule = args == 0 ? cl::ArgRule::none : cl::ArgRule::exactly;
  command->argCount = args;
  return command;
}

}  // namespace

std::unique_ptr<cl::Command> resourceCommand(globals& g, std::string_view name,
                                             std::string_view path,
                                             std::string_view shortDescription) {
  auto group = std::make_unique<cl::Command>();
  group->usage = std::string(name);
  group->shortDescription = std::string(shortDescription);

  // The subcommands are built only when a command line reaches the group.
  group->fillChildren = [&g, name, path](cl::Command& node) {
    const std::string n(name), p(path);
    auto list = leaf("list", "List " + n, 0);
    auto all = std::make_shared<bool>(true);
    cl::boolOption(*list, *all, {"all", 0, "follow every page"}, true);
    list->handler = listHandler(g, p, all);
    cl::addCommand(node, std::move(list));

    auto get = leaf("get <id>", "Show one of " + n, 1);
    get->handler = getHandler(g, p);
    cl::addCommand(node, std::move(get));

    // Operations are read-only and only waited for; every other kind is changed through
    // create, update and delete, which share one storage for --file, --data and --wait.
    if (n == "operations") {
      cl::addCommand(node, waitCommand(g));
    } else {
      addChangeCommands(node, g, n, p);
    }

    if (n == "kubernetes-clusters") {
      auto kubeconfig =
          leaf("kubeconfig <id>", "Print the cluster's kubeconfig (sign-in with kubelogin)", 1);
      kubeconfig->handler = kubeconfigHandler(g);
      cl::addCommand(node, std::move(kubeconfig));
    }
  };
  return group;
}

std::unique_ptr<cl::Command> projectsCommand(globals& g) {
  auto command = leaf("projects", "List the projects you can access", 0);
  command->handler = projectsHandler(g);
  return command;
}

}  // namespace tarvane
