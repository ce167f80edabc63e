// A command tree shaped like tarvane's (root with its global options, the 25 resource groups,
// projects, api, configure) for tests of the command-line framework. Every handler writes its
// command path and its arguments to standard output, so that a test sees what ran.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "commandline/command.hpp"
#include "commandline/quote.hpp"
#include "commandline/run.hpp"

namespace tarvane::sample {

namespace cl = tarvane::commandline;

struct Globals {
  std::string project;
  std::string output;
  std::string apiURL;
  std::chrono::nanoseconds timeout{};
};

struct ChangeOptions {
  std::string file;
  std::string data;
  bool wait = false;
};

struct Tree {
  Globals globals;
  std::deque<ChangeOptions> changes;  // one per group, shared by create, update and delete
  std::deque<bool> listAll;           // one per group
  ChangeOptions api;
  cl::Command root;
};

inline constexpr const char* rootLongDescription =
    "The command line of Tarvane over its public API (https://api.tarvane.cloud/docs).\n"
    "\n"
    "Authentication: an API key (tvk_\u2026) in TARVANE_API_KEY or from tarvane configure.\n"
    "The project: --project, TARVANE_PROJECT or the configured one.";

struct ResourceKind {
  const char* name;
  const char* shortDescription;
};

inline constexpr ResourceKind resourceKinds[] = {
    {"instances", "Virtual machines"},
    {"instance-groups", "Instance groups (autoscaling)"},
    {"volumes", "Volumes"},
    {"snapshots", "Volume snapshots"},
    {"images", "Images"},
    {"placement-groups", "Placement groups"},
    {"vpcs", "VPCs"},
    {"subnets", "Subnets"},
    {"security-groups", "Security groups"},
    {"route-tables", "Route tables"},
    {"network-acls", "Network ACLs"},
    {"network-interfaces", "Network interfaces"},
    {"public-ips", "Public IPs"},
    {"nat-gateways", "NAT gateways"},
    {"vpc-peerings", "VPC peerings"},
    {"dns-zones", "DNS zones"},
    {"ssh-keys", "SSH keys"},
    {"service-accounts", "Service accounts"},
    {"managed-services", "Managed services (databases, queues, load balancers, \u2026)"},
    {"kubernetes-clusters", "Managed Kubernetes clusters"},
    {"container-registries", "Container registries"},
    {"monitoring-workspaces", "Monitoring workspaces"},
    {"backups", "Backups"},
    {"backup-policies", "Backup policies"},
    {"operations", "Operations"},
};

// Writes "<command path> <arguments>" (arguments back-quoted in brackets) and a newline.
inline cl::Handler echoHandler() {
  return [](cl::Command& command,
            std::span<const std::string> arguments) -> std::expected<void, std::string> {
    return cl::streamsOf(command).out(cl::commandPath(command) + " " +
                                      cl::backQuotedList(arguments) + "\n");
  };
}

inline cl::Command leaf(std::string usage, std::string shortDescription, cl::ArgRule rule,
                        int count = 0) {
  cl::Command command;
  command.usage = std::move(usage);
  command.shortDescription = std::move(shortDescription);
  command.handler = echoHandler();
  command.argRule = rule;
  command.argCount = count;
  return command;
}

inline void addBodyOptions(cl::Command& command, ChangeOptions& storage) {
  cl::textOption(command, storage.file,
                 {.name = "file", .shorthand = 'f', .usage = "request body file (- for stdin)"});
  cl::textOption(command, storage.data,
                 {.name = "data", .shorthand = 'd', .usage = "request body as JSON"});
}

inline void addWaitOption(cl::Command& command, ChangeOptions& storage) {
  cl::boolOption(command, storage.wait,
                 {.name = "wait", .usage = "wait for the operation to finish"});
}

inline void addResourceGroup(Tree& tree, const ResourceKind& kind) {
  std::string name = kind.name;
  cl::Command groupCommand;
  groupCommand.usage = name;
  groupCommand.shortDescription = kind.shortDescription;
  cl::Command& group = cl::addCommand(tree.root, std::move(groupCommand));

  bool& all = tree.listAll.emplace_back();
  cl::Command& list = cl::addCommand(group, leaf("list", "List " + name, cl::ArgRule::none));
  cl::boolOption(list, all, {.name = "all", .usage = "follow every page"}, true);
  cl::addCommand(group, leaf("get <id>", "Show one of " + name, cl::ArgRule::exactly, 1));
  if (name == "operations") {
    cl::addCommand(group,
                   leaf("wait <id>", "Wait for an operation to finish", cl::ArgRule::exactly, 1));
    return;
  }
  ChangeOptions& change = tree.changes.emplace_back();
  cl::Command& create = cl::addCommand(
      group, leaf("create", "Create one of " + name + " from a JSON body (as in the API)",
                  cl::ArgRule::none));
  addBodyOptions(create, change);
  addWaitOption(create, change);
  cl::Command& update = cl::addCommand(
      group, leaf("update <id>", "Change one of " + name + " with a JSON merge patch",
                  cl::ArgRule::exactly, 1));
  addBodyOptions(update, change);
  addWaitOption(update, change);
  cl::Command& remove =
      cl::addCommand(group, leaf("delete <id>", "Delete one of " + name, cl::ArgRule::exactly, 1));
  addWaitOption(remove, change);
  if (name == "kubernetes-clusters") {
    cl::addCommand(
        group, leaf("kubeconfig <id>", "Print the cluster's kubeconfig (sign-in with kubelogin)",
                    cl::ArgRule::exactly, 1));
  }
}

// The tree; it stays where it was made, since its options point into it.
inline std::unique_ptr<Tree> newTree() {
  auto tree = std::make_unique<Tree>();
  cl::Command& root = tree->root;
  root.usage = "tarvane";
  root.shortDescription = "Tarvane command line";
  root.longDescription = rootLongDescription;
  root.version = "0.1.407";

  Globals& g = tree->globals;
  using cl::Scope;
  cl::textOption(root, g.project,
                 {.name = "project",
                  .shorthand = 'p',
                  .usage = "project ID (prj-\u2026)",
                  .scope = Scope::persistent});
  cl::textOption(root, g.output,
                 {.name = "output",
                  .shorthand = 'o',
                  .usage = "output: table or json",
                  .scope = Scope::persistent},
                 "table");
  cl::textOption(root, g.apiURL,
                 {.name = "api-url",
                  .usage = "API address (default https://api.tarvane.cloud)",
                  .scope = Scope::persistent});
  cl::durationOption(
      root, g.timeout,
      {.name = "timeout", .usage = "timeout of one request", .scope = Scope::persistent},
      std::chrono::seconds(60));

  for (const ResourceKind& kind : resourceKinds) addResourceGroup(*tree, kind);
  cl::addCommand(root, leaf("projects", "List the projects you can access", cl::ArgRule::none));
  cl::Command& api =
      cl::addCommand(root, leaf("api <method> <path>",
                                "Call any API path, e.g. tarvane api GET /v1/instance-types",
                                cl::ArgRule::exactly, 2));
  addBodyOptions(api, tree->api);
  cl::addCommand(root,
                 leaf("configure", "Save the API key and the default project", cl::ArgRule::none));

  std::ranges::stable_sort(
      root.children, [](auto& a, auto& b) { return cl::commandName(*a) < cl::commandName(*b); });
  return tree;
}

// What one run shows: standard output, standard error with the entry point's error line, and
// the exit status.
struct Outcome {
  std::string out;
  std::string err;
  int status = 0;

  bool operator==(const Outcome&) const = default;
};

inline Outcome runTree(Tree& tree, const std::vector<std::string>& words) {
  Outcome outcome;
  cl::Streams streams = cl::stringStreams(outcome.out, outcome.err);
  auto result = cl::run(tree.root, words, streams);
  if (!result) {
    outcome.err += "Error: " + result.error() + "\n";
    outcome.status = 1;
  }
  return outcome;
}

}  // namespace tarvane::sample
