#include "read_commands.hpp"

#include <unordered_set>
#include <utility>

#include "commandline/quote.hpp"
#include "settings.hpp"
#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvane {

namespace cl = commandline;
using tarvaneapi::Object;
using tarvaneapi::Str;

namespace {

// The number of items the API is asked for per page.
constexpr const char* pageSize = "200";

std::unexpected<std::string> failed(const tarvaneapi::Failure& failure) {
  return std::unexpected(failure.Text());
}

}  // namespace

void collectItems(listingBuffer& into, const Object& answer) {
  const auto& items = answer.Get("items");
  if (!items.IsArray()) return;
  for (const auto& item : items.AsArray()) {
    if (item.IsObject()) into.add(item.AsObject());
  }
}

cl::Handler listHandler(globals& g, std::string path, std::shared_ptr<const bool> all) {
  return [&g, path = std::move(path), all = std::move(all)](
             cl::Command& self, std::span<const std::string>) -> std::expected<void, std::string> {
    auto [client, settings] = g.client();
    auto base = g.projectPath(settings, path);
    if (!base) return std::unexpected(std::move(base.error()));
    listingBuffer items(g.output);
    std::string token;
    // Every token followed so far: a server that hands one out again would page forever.
    std::unordered_set<std::string> followed;
    do {
      tarvaneapi::Query query{{"pageSize", {pageSize}}};
      if (!token.empty()) query.push_back({"pageToken", {token}});
      auto answer = client.Do(*g.context, "GET", *base + "?" + tarvaneapi::EncodeQuery(query));
      if (!answer) return failed(answer.error());
      collectItems(items, answer->body);
      token = Str(answer->body, "nextPageToken");
      if (!token.empty() && *all && !followed.insert(token).second)
        return std::unexpected("the listing repeats the page token " + cl::quote(token) +
                               ": its pages never end");
    } while (!token.empty() && *all);
    return items.print(cl::streamsOf(self).out, g.context);
  };
}

cl::Handler getHandler(globals& g, std::string path) {
  return [&g, path = std::move(path)](
             cl::Command& self,
             std::span<const std::string> args) -> std::expected<void, std::string> {
    auto [client, settings] = g.client();
    auto where = g.projectPath(settings, path + "/" + tarvaneapi::EscapePathSegment(args[0]));
    if (!where) return std::unexpected(std::move(where.error()));
    auto answer = client.Do(*g.context, "GET", *where);
    if (!answer) return failed(answer.error());
    return printJSON(cl::streamsOf(self).out, tarvaneapi::Value(std::move(answer->body)),
                     g.context);
  };
}

cl::Handler kubeconfigHandler(globals& g) {
  return [&g](cl::Command& self,
              std::span<const std::string> args) -> std::expected<void, std::string> {
    auto [client, settings] = g.client();
    auto where = g.projectPath(
        settings, "kubernetes-clusters/" + tarvaneapi::EscapePathSegment(args[0]) + "/kubeconfig");
    if (!where) return std::unexpected(std::move(where.error()));
    auto answer = client.Do(*g.context, "GET", *where);
    if (!answer) return failed(answer.error());
    const auto& out = cl::streamsOf(self).out;
    std::string text = Str(answer->body, "kubeconfig");
    if (!text.empty()) return out(text);
    return printJSON(out, tarvaneapi::Value(std::move(answer->body)), g.context);
  };
}

cl::Handler projectsHandler(globals& g) {
  return [&g](cl::Command& self, std::span<const std::string>) -> std::expected<void, std::string> {
    // The project setting plays no part here.
    auto client = g.client().first;
    auto answer = client.Do(*g.context, "GET", std::string("/v1/projects?pageSize=") + pageSize);
    if (!answer) return failed(answer.error());
    listingBuffer items(g.output);
    collectItems(items, answer->body);
    return items.print(cl::streamsOf(self).out, g.context);
  };
}

}  // namespace tarvane
