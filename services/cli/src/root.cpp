#include "root.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "api.hpp"
#include "catalog.hpp"
#include "configure.hpp"
#include "session.hpp"
#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/value.hpp"
#include "version.hpp"

namespace tarvane {

namespace cl = commandline;

std::pair<tarvaneapi::Client, config> globals::client() {
  config settings = loadConfig();
  if (!apiURL.empty()) settings.APIURL = apiURL;
  if (!project.empty()) settings.Project = project;
  // Zero or negative: no time limit.
  http.Timeout = timeout;
  tarvaneapi::Client c{
      .BaseURL = settings.APIURL,
      .APIKey = settings.APIKey,
      .UserAgent = std::string(kUserAgent),
      .HTTP = &http,
  };
  return {std::move(c), std::move(settings)};
}

std::expected<std::string, std::string> globals::projectPath(const config& settings,
                                                             std::string_view rest) const {
  if (settings.Project.empty()) return std::unexpected(std::string(kNoProject));
  std::string path = tarvaneapi::ProjectPath(settings.Project);
  path += '/';
  path += rest;
  return path;
}

std::vector<ChildBuilder> RootChildren() {
  std::vector<ChildBuilder> children{ApiCommand, ConfigureCommand, ProjectsCommand};
  for (const resourceKind& kind : resourceKinds) {
    children.push_back([&kind](globals& g) { return resourceCommand(g, kind); });
  }
  return children;
}

CommandTree newRoot() {
  return newRoot(RootChildren());
}

CommandTree newRoot(std::span<const ChildBuilder> children) {
  CommandTree tree{std::make_unique<globals>(), std::make_unique<cl::Command>()};
  globals& g = *tree.options;
  cl::Command& root = *tree.root;
  const std::string api(kDefaultAPIURL);
  root.useLine = "tarvane";
  root.shortDescription = "Tarvane command line";
  root.longDescription = "The command line of Tarvane over its public API (" + api +
                         "/docs).\n\nAuthentication: an API key (" + std::string(kApiKeyPrefix) +
                         "…) in TARVANE_API_KEY or from tarvane configure.\nThe project: "
                         "--project, TARVANE_PROJECT or the configured one.";
  root.version = std::string(kVersionText);

  const auto global = cl::Scope::kPersistent;
  cl::TextOption(root, g.project, {"project", 'p', "project ID (prj-…)", global});
  cl::TextOption(root, g.output, {"output", 'o', "output: table or json", global}, "table");
  cl::TextOption(root, g.apiURL, {"api-url", 0, "API address (default " + api + ")", global});
  cl::DurationOption(root, g.timeout, {"timeout", 0, "timeout of one request", global},
                     std::chrono::seconds(60));

  for (const auto& build : children) cl::AddCommand(root, build(g));
  // Names are unique, so any sort gives the one order. Each name is taken from its use line
  // once, not at every comparison (the commands themselves stay where they are).
  std::vector<std::pair<std::string_view, std::unique_ptr<cl::Command>>> named;
  named.reserve(root.children.size());
  for (auto& child : root.children) named.emplace_back(cl::CommandName(*child), std::move(child));
  std::ranges::sort(named, {}, &decltype(named)::value_type::first);
  for (std::size_t i = 0; i < named.size(); ++i) root.children[i] = std::move(named[i].second);
  return tree;
}

}  // namespace tarvane
