#include "catalog.hpp"

#include <string>

#include "change.hpp"
#include "read_commands.hpp"
#include "wait.hpp"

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

const resourceKind* findResourceKind(std::string_view path) {
  for (const resourceKind& kind : resourceKinds) {
    if (kind.path == path) return &kind;
  }
  return nullptr;
}

std::unique_ptr<cl::Command> resourceCommand(globals& g, const resourceKind& kind) {
  auto group = std::make_unique<cl::Command>();
  group->usage = std::string(kind.path);
  group->shortDescription = std::string(kind.shortDescription);

  // The subcommands are built only when a command line reaches the group.
  group->fillChildren = [&g, kind](cl::Command& node) {
    const std::string path(kind.path);
    auto list = leaf("list", "List " + path, 0);
    auto options = std::make_shared<listOptions>();
    cl::boolOption(*list, options->all, {"all", 0, "follow every page"}, true);
    list->handler = listHandler(g, path, std::move(options));
    cl::addCommand(node, std::move(list));

    auto get = leaf("get <id>", "Show one of " + path, 1);
    get->handler = getHandler(g, path);
    cl::addCommand(node, std::move(get));

    // create, update and delete share one storage for --file, --data and --wait.
    if (kind.traits & kChangeable) addChangeCommands(node, g, path, path);
    if (kind.traits & kWaitable) cl::addCommand(node, waitCommand(g));
    if (kind.traits & kKubeconfig) {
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
