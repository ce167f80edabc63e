/*
 * Builds the handlers that ask the API with GET requests and print what comes back. Each handler
 * makes its own Session when it runs, and all but the projects one first turn their path into one
 * inside the project. Listings gather their items in a ListingBuffer and print after the last
 * request has succeeded, so a failure on a later page prints no part of the list. An error is
 * handed up at the first step that fails. The handlers keep `g` by reference, so it must outlive
 * them.
 */
#include "read_commands.hpp"

#include <string>
#include <unordered_set>
#include <utility>

#include "commandline/quote.hpp"
#include "handler.hpp"
#include "json_output.hpp"
#include "session.hpp"
#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvane {

namespace cl = commandline;
using tarvaneapi::Object;
using tarvaneapi::Str;

namespace {

// The number of items the API is asked for per page.
constexpr const char* kPageSize = "200";

// The project's collection at `base`, from its first page: only that one when `all` is false,
// else each page's "nextPageToken" until a page names none. A token named a second time ends
// the listing with its error: such a server would page forever.
std::expected<void, std::string> CollectPages(const Session& session, const std::string& base,
                                              bool all, ListingBuffer& items) {
  std::unordered_set<std::string> followed;
  std::string token;
  // The first request goes out before `all` is looked at, without a page token, which gives the
  // single page when `all` is false.
  do {
    tarvaneapi::Query query{{"pageSize", {kPageSize}}};
    if (!token.empty()) query.push_back({"pageToken", {token}});
    auto page = session.Request("GET", base + "?" + tarvaneapi::EncodeQuery(query));
    if (!page) return std::unexpected(std::move(page.error()));
    token = Str(page->body, "nextPageToken");
    // Keeping every token, not just the last, also catches longer circles: with the tokens a, b, a
    // the third insert fails, and the items of that third page are not collected.
    if (!token.empty() && !followed.insert(token).second) {
      return std::unexpected("the listing repeats the page token " + commandline::Quote(token) +
                             ": its pages never end");
    }
    CollectItems(items, page->body);
  } while (all && !token.empty());
  return {};
}

// The project's resource at `path` as a JSON document.
std::expected<void, std::string> PrintResource(cl::Command& self, globals& g,
                                               const std::string& path) {
  Session session(g);
  auto where = session.InProject(path);
  if (!where) return std::unexpected(std::move(where.error()));
  auto answer = session.RequestUnread("GET", *where);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return tarvaneapi::WriteAnswerDocument(cl::StreamsOf(self).out, std::move(*answer), g.context);
}

}  // namespace

void CollectItems(ListingBuffer& into, const Object& answer) {
  const auto& items = answer.Get("items");
  // An answer without an array here adds nothing and is no error, so its listing is simply empty.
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
        if (auto read = CollectPages(session, *base, options.all, items); !read) return read;
        return items.Print(cl::StreamsOf(self).out, g.context);
      });
}

cl::Handler GetHandler(globals& g, std::string path) {
  return [&g, path = std::move(path)](
             cl::Command& self,
             std::span<const std::string> args) -> std::expected<void, std::string> {
    // The argument is escaped as one path segment, so that a slash in it does not add a level to
    // the path. args[0] is read without a check: the command must demand at least one argument.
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
    // An empty text falls through to the whole answer, so that the user still sees what the server
    // sent. The body is moved only there, after the text has been taken from it.
    if (!text.empty()) return out(text);
    return printJSON(out, tarvaneapi::Value(std::move(answer->body)), g.context);
  };
}

cl::Handler ProjectsHandler(globals& g) {
  return [&g](cl::Command& self, std::span<const std::string>) -> std::expected<void, std::string> {
    // The project setting plays no part here.
    Session session(g);
    // The page size is plain digits, so it can join the query without being encoded.
    auto answer = session.Request("GET", std::string("/v1/projects?pageSize=") + kPageSize);
    if (!answer) return std::unexpected(std::move(answer.error()));
    ListingBuffer items(g.output);
    CollectItems(items, answer->body);
    return items.Print(cl::StreamsOf(self).out, g.context);
  };
}

}  // namespace tarvane
