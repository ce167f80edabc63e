#include "catalog.hpp"

#include <string>

#include "change.hpp"
#include "read_commands.hpp"
#include "wait.hpp"

namespace tarvane {

namespace cl = commandline;

namespace {

std::unique_ptr<cl::Command> Leaf(std::string usage, std::string shortDescription, int args) {
  auto command = std::make_unique<cl::Command>();
  command->useLine = std::move(usage);
  command->shortDescription = std::move(shortDescription);
  command->argRule = args == 0 ? cl::ArgRule::kNone : cl::ArgRule::kExactly;
  command->argCount = args;
  return command;
}

}  // namespace

const resourceKind* FindResourceKind(std::string_view path) {
  for (const resourceKind& kind : resourceKinds) {
    if (kind.path == path) return &kind;
  }
  return nullptr;
}

std::unique_ptr<cl::Command> resourceCommand(globals& g, const resourceKind& kind) {
  auto group = std::make_unique<cl::Command>();
  group->useLine = std::string(kind.path);
  group->shortDescription = std::string(kind.shortDescription);

  // The subcommands are built only when a command line reaches the group. The closure holds
  // two references, which fit in the function object without an allocation of their own.
  group->fillChildren = [&g, &kind](cl::Command& node) {
    const std::string path(kind.path);
    auto list = Leaf("list", "List " + path, 0);
    auto options = std::make_shared<ListOptions>();
    cl::BoolOption(*list, options->all, {"all", 0, "follow every page"}, true);
    list->handler = ListHandler(g, path, std::move(options));
    cl::AddCommand(node, std::move(list));

    auto get = Leaf("get <id>", "Show one of " + path, 1);
    get->handler = GetHandler(g, path);
    cl::AddCommand(node, std::move(get));

    // create, update and delete share one storage for --file, --data and --wait.
    if (kind.traits & kChangeable) AddChangeCommands(node, g, path, path);
    if (kind.traits & kWaitable) cl::AddCommand(node, WaitCommand(g));
    if (kind.traits & kKubeconfig) {
      auto kubeconfig =
          Leaf("kubeconfig <id>", "Print the cluster's kubeconfig (sign-in with kubelogin)", 1);
      kubeconfig->handler = KubeconfigHandler(g);
      cl::AddCommand(node, std::move(kubeconfig));
    }
  };
  return group;
}

std::unique_ptr<cl::Command> ProjectsCommand(globals& g) {
  auto command = Leaf("projects", "List the projects you can access", 0);
  command->handler = ProjectsHandler(g);
  return command;
}

}  // namespace tarvane
