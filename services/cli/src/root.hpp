// The root command, its global options, and the road from settings to a ready API client.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commandline/command.hpp"
#include "settings.hpp"
#include "tarvaneapi/client.hpp"
#include "tarvaneapi/context.hpp"

namespace tarvane {

// The values of the root's global options, one instance per process. Option parsing fills it
// before any handler runs; handlers keep a reference and only read it.
struct globals {
  std::string project;                                          // --project, -p
  std::string output = "table";                                 // --output, -o
  std::string apiURL;                                           // --api-url
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);  // --timeout

  // The command context: cancelled by the console interrupt. Set by the entry point.
  const tarvaneapi::Context* context = nullptr;
  // The carrier of this process's requests; client() sets its time limit.
  tarvaneapi::RequestLimits http;

  // A new Client from the merged settings (file, environment, then --api-url and --project),
  // and those settings. A missing API key shows at the first request.
  std::pair<tarvaneapi::Client, config> client();

  // "/v1/projects/<escaped project>/" + rest, or the no-project error.
  std::expected<std::string, std::string> projectPath(const config& settings,
                                                      std::string_view rest) const;
};

// Builds one of the root's children; the builder keeps what it needs from `g`.
using ChildBuilder = std::function<std::unique_ptr<commandline::Command>(globals& g)>;

// The tool's own commands under the root, in registration order. A new command of the tool
// gets its builder here.
std::vector<ChildBuilder> RootChildren();

// The command tree and the option values it writes to.
struct CommandTree {
  std::unique_ptr<globals> options;
  std::unique_ptr<commandline::Command> root;
};

// The root with its global options and the children, sorted by name.
CommandTree newRoot(std::span<const ChildBuilder> children);
CommandTree newRoot();

}  // namespace tarvane
