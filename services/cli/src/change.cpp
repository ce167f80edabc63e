// create, update and delete: one request that the API answers with an operation, made
// idempotent (POST) or conditional on the version just read (PATCH, DELETE).
#include "change.hpp"

#include <optional>
#include <utility>

#include "local_input.hpp"
#include "platform/platform.hpp"
#include "settings.hpp"
#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvane {

namespace cl = commandline;
namespace api = tarvaneapi;

namespace {

struct changeKind {
  std::string method;
  bool appendID;
  bool readsBody;
};

// The entity tag of the resource: the first ETag of the answer, else its quoted
// resourceVersion (two double quotes when it has neither).
std::expected<std::string, std::string> currentTag(const globals& g, const api::Client& client,
                                                   const std::string& path) {
  auto answer = client.Do(*g.context, "GET", path);
  if (!answer) return std::unexpected(answer.error().Text());
  std::string tag = answer->header.Get("ETag");
  if (tag.empty()) tag = "\"" + api::Str(answer->body, "resourceVersion") + "\"";
  return tag;
}

cl::Handler changeHandler(globals& g, std::string path, changeKind kind,
                          std::shared_ptr<changeOptions> options) {
  return [&g, path = std::move(path), kind = std::move(kind), options](
             cl::Command& self,
             std::span<const std::string> args) -> std::expected<void, std::string> {
    auto [client, settings] = g.client();
    std::string rest = path;
    if (kind.appendID) rest += "/" + api::EscapePathSegment(args[0]);
    auto full = g.projectPath(settings, rest);
    if (!full) return std::unexpected(std::move(full.error()));

    std::optional<std::string> body;
    if (kind.readsBody) {
      auto read = readBody(options->file, options->data, cancellableInput(*g.context), g.context);
      if (!read) return std::unexpected(std::move(read.error()));
      body = std::move(*read);
    }

    api::ExtraHeaders extra;
    if (kind.method == "POST") {
      auto key = platform::newUUID();
      if (!key) return std::unexpected(std::move(key.error()));
      extra.emplace_back("Idempotency-Key", std::move(*key));
    } else {
      auto tag = currentTag(g, client, *full);
      if (!tag) return std::unexpected(std::move(tag.error()));
      extra.emplace_back("If-Match", std::move(*tag));
    }

    auto answer = client.Do(*g.context, kind.method, *full, extra,
                            body ? std::optional<std::string_view>(*body) : std::nullopt);
    if (!answer) return std::unexpected(answer.error().Text());
    api::Object operation = std::move(answer->body);

    const cl::Streams& streams = cl::streamsOf(self);
    const std::string id = api::Str(operation, "id");
    if (options->wait && !id.empty() && api::Str(operation, "status") != "succeeded") {
      auto waited = waitOp(*g.context, client, settings.Project, id, streams.err);
      if (!waited) return std::unexpected(waited.error().Text());
      operation = std::move(*waited);
    }

    if (g.output == "json")
      return printJSON(streams.out, api::Value(std::move(operation)), g.context);
    return streams.out(api::Str(operation, "resourceRef", "type") + " " +
                       api::Str(operation, "resourceRef", "id") + ": operation " +
                       api::Str(operation, "id") + " " + api::Str(operation, "status") + "\n");
  };
}

void bodyOptions(cl::Command& command, changeOptions& options) {
  cl::textOption(command, options.file, {"file", 'f', "request body file (- for stdin)"});
  cl::textOption(command, options.data, {"data", 'd', "request body as JSON"});
}

void waitOption(cl::Command& command, changeOptions& options) {
  cl::boolOption(command, options.wait, {"wait", 0, "wait for the operation to finish"});
}

}  // namespace

std::unique_ptr<cl::Command> createCommand(globals& g, const std::string& name,
                                           const std::string& path,
                                           std::shared_ptr<changeOptions> options) {
  auto command = std::make_unique<cl::Command>();
  command->usage = "create";
  command->shortDescription = "Create one of " + name + " from a JSON body (as in the API)";
  command->argRule = cl::ArgRule::none;
  bodyOptions(*command, *options);
  waitOption(*command, *options);
  command->handler = changeHandler(g, path, {"POST", false, true}, std::move(options));
  return command;
}

std::unique_ptr<cl::Command> updateCommand(globals& g, const std::string& name,
                                           const std::string& path,
                                           std::shared_ptr<changeOptions> options) {
  auto command = std::make_unique<cl::Command>();
  command->usage = "update <id>";
  command->shortDescription = "Change one of " + name + " with a JSON merge patch";
  command->argRule = cl::ArgRule::exactly;
  command->argCount = 1;
  bodyOptions(*command, *options);
  waitOption(*command, *options);
  command->handler = changeHandler(g, path, {"PATCH", true, true}, std::move(options));
  return command;
}

std::unique_ptr<cl::Command> deleteCommand(globals& g, const std::string& name,
                                           const std::string& path,
                                           std::shared_ptr<changeOptions> options) {
  auto command = std::make_unique<cl::Command>();
  command->usage = "delete <id>";
  command->shortDescription = "Delete one of " + name;
  command->argRule = cl::ArgRule::exactly;
  command->argCount = 1;
  waitOption(*command, *options);
  command->handler = changeHandler(g, path, {"DELETE", true, false}, std::move(options));
  return command;
}

void addChangeCommands(cl::Command& group, globals& g, const std::string& name,
                       const std::string& path) {
  auto options = std::make_shared<changeOptions>();
  cl::addCommand(group, createCommand(g, name, path, options));
  cl::addCommand(group, updateCommand(g, name, path, options));
  cl::addCommand(group, deleteCommand(g, name, path, options));
}

}  // namespace tarvane
