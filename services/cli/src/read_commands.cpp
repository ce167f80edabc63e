#include "read_commands.hpp"

#include <unordered_set>
#include <utility>

#include "commandline/quote.hpp"
#include "handler.hpp"
#include "json_output.hpp"
#include "session.hpp"

namespace tarvane {

namespace cl = commandline;
using tarvaneapi::Object;
using tarvaneapi::Str;

namespace {

// The number of items the API is asked for per page.
constexpr const char* pageSize = "200";

// The project's collection at `path`, one page at a time from the start: only the first when
// `all` is false.
std::expected<void, std::string> collectPages(const Session& session, const std::string& base,
                                              bool all, listingBuffer& items) {
  std::string token;
  // Every token followed so far: a server that hands one out again would page forever.
  std::unordered_set<std::string> followed;
  do {
    tarvaneapi::Query query{{"pageSize", {pageSize}}};
    if (!token.empty()) query.push_back({"pageToken", {token}});
    auto answer = session.Request("GET", base + "?" + tarvaneapi::EncodeQuery(query));
    if (!answer) return std::unexpected(std::move(answer.error()));
    collectItems(items, answer->Body);
    token = Str(answer->Body, "nextPageToken");
    if (!token.empty() && all && !followed.insert(token).second)
      return std::unexpected("the listing repeats the page token " + cl::quote(token) +
                             ": its pages never end");
  } while (!token.empty() && all);
  return {};
}

// The project's resource at `path` as a JSON document.
std::expected<void, std::string> printResource(cl::Command& self, globals& g,
                                               const std::string& path) {
  Session session(g);
  auto where = session.InProject(path);
  if (!where) return std::unexpected(std::move(where.error()));
  auto answer = session.Request("GET", *where);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return printJSON(cl::streamsOf(self).out, tarvaneapi::Value(std::move(answer->Body)), g.context);
}

}  // namespace

void collectItems(listingBuffer& into, const Object& answer) {
  const auto& items = answer.Get("items");
  if (!items.IsArray()) return;
  for (const auto& item : items.AsArray()) {
    if (item.IsObject()) into.add(item.AsObject());
  }
}

cl::Handler listHandler(globals& g, std::string path, std::shared_ptr<const listOptions> options) {
  return WithOptions<listOptions>(
      std::move(options),
      [&g, path = std::move(path)](cl::Command& self, std::span<const std::string>,
                                   const listOptions& options) -> std::expected<void, std::string> {
        Session session(g);
        auto base = session.InProject(path);
        if (!base) return std::unexpected(std::move(base.error()));
        listingBuffer items(g.output);
        if (auto read = collectPages(session, *base, options.all, items); !read) return read;
        return items.print(cl::streamsOf(self).out, g.context);
      });
}

cl::Handler getHandler(globals& g, std::string path) {
  return [&g, path = std::move(path)](
             cl::Command& self,
             std::span<const std::string> args) -> std::expected<void, std::string> {
    return printResource(self, g, path + "/" + tarvaneapi::EscapePathSegment(args[0]));
  };
}

cl::Handler kubeconfigHandler(globals& g) {
  return [&g](cl::Command& self,
              std::span<const std::string> args) -> std::expected<void, std::string> {
    Session session(g);
    auto where = session.InProject("kubernetes-clusters/" + tarvaneapi::EscapePathSegment(args[0]) +
                                   "/kubeconfig");
    if (!where) return std::unexpected(std::move(where.error()));
    auto answer = session.Request("GET", *where);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const auto& out = cl::streamsOf(self).out;
    std::string text = Str(answer->Body, "kubeconfig");
    if (!text.empty()) return out(text);
    return printJSON(out, tarvaneapi::Value(std::move(answer->Body)), g.context);
  };
}

cl::Handler projectsHandler(globals& g) {
  return [&g](cl::Command& self, std::span<const std::string>) -> std::expected<void, std::string> {
    // The project setting plays no part here.
    Session session(g);
    auto answer = session.Request("GET", std::string("/v1/projects?pageSize=") + pageSize);
    if (!answer) return std::unexpected(std::move(answer.error()));
    listingBuffer items(g.output);
    collectItems(items, answer->Body);
    return items.print(cl::streamsOf(self).out, g.context);
  };
}

}  // namespace tarvane
