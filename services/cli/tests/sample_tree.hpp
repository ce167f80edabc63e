// A command tree shaped like tarvane's for tests of the command-line framework: the root with
// its global options, three resource groups (instances changes, operations waits,
// kubernetes-clusters changes and has a kubeconfig), projects, api and configure. Every handler
// writes its command path and its arguments to standard output, so that a test sees what ran.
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

// Storage that the options of the changing commands write into. It must outlive the commands bound
// to it.
struct ChangeOptions {
  std::string file;
  std::string data;
  bool wait = false;
};

// Holds the commands together with the variables their options are bound to. The lists are deques
// because adding at the end of a deque leaves references to earlier elements valid, while a vector
// could move them. A vector of bool could not give out a bool reference at all.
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
    {"kubernetes-clusters", "Managed Kubernetes clusters"},
    {"operations", "Operations"},
};

// Writes "<command path> <arguments>" (arguments back-quoted in brackets) and a newline.
inline cl::Handler EchoHandler() {
  return [](cl::Command& command,
            std::span<const std::string> arguments) -> std::expected<void, std::string> {
    return cl::StreamsOf(command).out(cl::CommandPath(command) + " " +
                                      cl::BackQuotedList(arguments) + "\n");
  };
}

// The count matters for rules that compare against a number, such as kExactly; commands with kNone
// leave it at 0.
inline cl::Command Leaf(std::string usage, std::string shortDescription, cl::ArgRule rule,
                        int count = 0) {
  cl::Command command;
  command.useLine = std::move(usage);
  command.shortDescription = std::move(shortDescription);
  command.handler = EchoHandler();
  command.argRule = rule;
  command.argCount = count;
  return command;
}

// Binds both options to the given storage by reference, so the caller must pass an object that
// stays in place, such as a member of Tree.
inline void AddBodyOptions(cl::Command& command, ChangeOptions& storage) {
  cl::TextOption(command, storage.file,
                 {.name = "file", .shorthand = 'f', .usage = "request body file (- for stdin)"});
  cl::TextOption(command, storage.data,
                 {.name = "data", .shorthand = 'd', .usage = "request body as JSON"});
}

inline void AddWaitOption(cl::Command& command, ChangeOptions& storage) {
  cl::BoolOption(command, storage.wait,
                 {.name = "wait", .usage = "wait for the operation to finish"});
}

// Adds one group with its subcommands. Every group gets list and get; operations then gets wait
// and nothing more, while the others get create, update and delete.
inline void AddResourceGroup(Tree& tree, const ResourceKind& kind) {
  std::string name = kind.name;
  cl::Command groupCommand;
  groupCommand.useLine = name;
  groupCommand.shortDescription = kind.shortDescription;
  // The local command is moved into the tree, so further work must go through the reference that
  // AddCommand returns.
  cl::Command& group = cl::AddCommand(tree.root, std::move(groupCommand));

  bool& all = tree.listAll.emplace_back();
  cl::Command& list = cl::AddCommand(group, Leaf("list", "List " + name, cl::ArgRule::kNone));
  // The last argument is the default, so a listing follows every page unless --all=false is given.
  cl::BoolOption(list, all, {.name = "all", .usage = "follow every page"}, true);
  cl::AddCommand(group, Leaf("get <id>", "Show one of " + name, cl::ArgRule::kExactly, 1));
  if (name == "operations") {
    cl::AddCommand(group,
                   Leaf("wait <id>", "Wait for an operation to finish", cl::ArgRule::kExactly, 1));
    // Returns before any change options are made, so the tree ends up with three listAll entries
    // but two entries in changes.
    return;
  }
  // The three commands below share this one object, so a value set through create can also be seen
  // in the storage of update and delete.
  ChangeOptions& change = tree.changes.emplace_back();
  cl::Command& create = cl::AddCommand(
      group, Leaf("create", "Create one of " + name + " from a JSON body (as in the API)",
                  cl::ArgRule::kNone));
  AddBodyOptions(create, change);
  AddWaitOption(create, change);
  cl::Command& update = cl::AddCommand(
      group, Leaf("update <id>", "Change one of " + name + " with a JSON merge patch",
                  cl::ArgRule::kExactly, 1));
  AddBodyOptions(update, change);
  AddWaitOption(update, change);
  cl::Command& remove =
      cl::AddCommand(group, Leaf("delete <id>", "Delete one of " + name, cl::ArgRule::kExactly, 1));
  // Deleting sends no body, so this command gets the wait option without the file and data
  // options.
  AddWaitOption(remove, change);
  if (name == "kubernetes-clusters") {
    cl::AddCommand(
        group, Leaf("kubeconfig <id>", "Print the cluster's kubeconfig (sign-in with kubelogin)",
                    cl::ArgRule::kExactly, 1));
  }
}

// The tree; it stays where it was made, since its options point into it.
inline std::unique_ptr<Tree> NewTree() {
  // Allocated on the heap so that returning the tree hands over a pointer and leaves the option
  // targets at their addresses.
  auto tree = std::make_unique<Tree>();
  cl::Command& root = tree->root;
  root.useLine = "tarvane";
  root.shortDescription = "Tarvane command line";
  root.longDescription = rootLongDescription;
  root.version = "0.1.407";

  Globals& g = tree->globals;
  using cl::Scope;
  // Persistent scope makes the option available to the subcommands as well as to the root.
  cl::TextOption(root, g.project,
                 {.name = "project",
                  .shorthand = 'p',
                  .usage = "project ID (prj-\u2026)",
                  .scope = Scope::kPersistent});
  cl::TextOption(root, g.output,
                 {.name = "output",
                  .shorthand = 'o',
                  .usage = "output: table or json",
                  .scope = Scope::kPersistent},
                 "table");
  // Has no default value, so an empty text means that the option was not given; the address in the
  // usage text is for the reader.
  cl::TextOption(root, g.apiURL,
                 {.name = "api-url",
                  .usage = "API address (default https://api.tarvane.cloud)",
                  .scope = Scope::kPersistent});
  cl::DurationOption(
      root, g.timeout,
      {.name = "timeout", .usage = "timeout of one request", .scope = Scope::kPersistent},
      std::chrono::seconds(60));

  for (const ResourceKind& kind : resourceKinds) AddResourceGroup(*tree, kind);
  cl::AddCommand(root, Leaf("projects", "List the projects you can access", cl::ArgRule::kNone));
  cl::Command& api =
      cl::AddCommand(root, Leaf("api <method> <path>",
                                "Call any API path, e.g. tarvane api GET /v1/instance-types",
                                cl::ArgRule::kExactly, 2));
  AddBodyOptions(api, tree->api);
  cl::AddCommand(root,
                 Leaf("configure", "Save the API key and the default project", cl::ArgRule::kNone));

  // Sorting comes last because it needs the complete list of children. It turns the order of
  // insertion into api, configure, instances, kubernetes-clusters, operations, projects. What
  // moves are pointers, so references to the commands stay valid.
  std::ranges::stable_sort(
      root.children, [](auto& a, auto& b) { return cl::CommandName(*a) < cl::CommandName(*b); });
  return tree;
}

// What one run shows: standard output, standard error with the entry point's error line, and
// the exit status.
struct Outcome {
  std::string out;
  std::string err;
  int status = 0;

  // Lets a test compare a whole run in one step, for example RunLine({"bogus"}) with the result of
  // Fails.
  bool operator==(const Outcome&) const = default;
};

inline Outcome RunTree(Tree& tree, const std::vector<std::string>& words) {
  Outcome outcome;
  // The streams write into the strings of the outcome, so that object has to stay alive and in
  // place during the run.
  cl::Streams streams = cl::StringStreams(outcome.out, outcome.err);
  auto result = cl::Run(tree.root, words, streams);
  if (!result) {
    // The error line is appended after whatever the run itself wrote to standard error, and it
    // carries the status 1.
    outcome.err += "Error: " + result.error() + "\n";
    outcome.status = 1;
  }
  return outcome;
}

// One run of a fresh tree.
inline Outcome RunLine(const std::vector<std::string>& words) {
  // Option values live in the tree, so a new one keeps what was parsed in one call from reaching
  // the next.
  auto tree = NewTree();
  return RunTree(*tree, words);
}

// What a failed run shows: nothing on standard output, the one error line, status 1.
inline Outcome Fails(const std::string& text) {
  return {"", "Error: " + text + "\n", 1};
}

}  // namespace tarvane::sample
