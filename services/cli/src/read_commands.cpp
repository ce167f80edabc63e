#include "read_commands.hpp"

#include <utility>

#include "follow_pages.hpp"
#include "handler.hpp"
#include "json_output.hpp"
#include "session.hpp"
#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvane {

namespace cl = commandline;
using tarvaneapi::Object;
using tarvaneapi::Str;

namespace {

// The number of items the API is asked for per page.
constexpr const char* kPageSize = "200";

// The project's collection at `base`, from its first page: only that one when `all` is false.
// Each page is read while the next one is fetched.
std::expected<void, std::string> CollectPages(const Session& session, const globals& g,
                                              const std::string& base, bool all,
                                              ListingBuffer& items) {
  auto fetch = [&session, &base](const tarvaneapi::Context& context, const std::string& token) {
    tarvaneapi::Query query{{"pageSize", {kPageSize}}};
    if (!token.empty()) query.push_back({"pageToken", {token}});
    return session.Fetch(context, base + "?" + tarvaneapi::EncodeQuery(query));
  };
  auto read = [&items](tarvaneapi::RawResponse page) {
    CollectItems(items, tarvaneapi::ReadResponse(std::move(page)).body);
  };
  return FollowPages(*g.context, all, fetch, read);
}

// The project's resource at `path` as a JSON document.
std::expected<void, std::string> PrintResource(cl::Command& self, globals& g,
                                               const std::string& path) {
  Session session(g);
  auto where = session.InProject(path);
  if (!where) return std::unexpected(std::move(where.error()));
  tarvaneapi::TextCheck check;
  auto answer = session.RequestUnread("GET", *where, {}, std::nullopt, &check);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return printAnswer(cl::StreamsOf(self).out, std::move(*answer), g.context, &check);
}

}  // namespace

void CollectItems(ListingBuffer& into, const Object& answer) {
  const auto& items = answer.Get("items");
  if (!items.IsArray()) return;
  for (const auto& item : items.AsArray()) {
    if (item.IsObject()) into.Add(item.AsObject());
  }
}

cl::Handler ListHandler(globals& g, std::string path, std::shared_ptr<const ListOptions> options) {
  return WithOptions<ListOptions>(
      std::move(options),
      [&g, path = std::move(path)](cl::Command& self, std::span<const std::string>,
                                   const ListOptions& options) -> std::expected<void, std::string> {
        Session session(g);
        auto base = session.InProject(path);
        if (!base) return std::unexpected(std::move(base.error()));
        ListingBuffer items(g.output);
        if (auto read = CollectPages(session, g, *base, options.all, items); !read) return read;
        return items.Print(cl::StreamsOf(self).out, g.context);
      });
}

cl::Handler GetHandler(globals& g, std::string path) {
  return [&g, path = std::move(path)](
             cl::Command& self,
             std::span<const std::string> args) -> std::expected<void, std::string> {
    return PrintResource(self, g, path + "/" + tarvaneapi::EscapePathSegment(args[0]));
  };
}

cl::Handler KubeconfigHandler(globals& g) {
  return [&g](cl::Command& self,
              std::span<const std::string> args) -> std::expected<void, std::string> {
    Session session(g);
    auto where = session.InProject("kubernetes-clusters/" + tarvaneapi::EscapePathSegment(args[0]) +
                                   "/kubeconfig");
    if (!where) return std::unexpected(std::move(where.error()));
    auto answer = session.Request("GET", *where);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const auto& out = cl::StreamsOf(self).out;
    std::string text = Str(answer->body, "kubeconfig");
    if (!text.empty()) return out(text);
    return printJSON(out, tarvaneapi::Value(std::move(answer->body)), g.context);
  };
}

cl::Handler ProjectsHandler(globals& g) {
  return [&g](cl::Command& self, std::span<const std::string>) -> std::expected<void, std::string> {
    // The project setting plays no part here.
    Session session(g);
    auto answer = session.Request("GET", std::string("/v1/projects?pageSize=") + kPageSize);
    if (!answer) return std::unexpected(std::move(answer.error()));
    ListingBuffer items(g.output);
    CollectItems(items, answer->body);
    return items.Print(cl::StreamsOf(self).out, g.context);
  };
}

}  // namespace tarvane
