// create, update and delete: one request that the API answers with an operation, made
// idempotent (POST) or conditional on the version just read (PATCH, DELETE).
#include "change.hpp"

#include <optional>
#include <utility>

#include "handler.hpp"
#include "json_output.hpp"
#include "local_input.hpp"
#include "request_body.hpp"
#include "session.hpp"
#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/render.hpp"
#include "wait.hpp"

namespace tarvane {

namespace cl = commandline;
namespace api = tarvaneapi;

namespace {

// Builds the three changing commands of a resource group and runs them all through one routine,
// Change. A small record of method, id use and body use tells it which steps apply: it forms the
// path, reads the body, fetches the current entity tag for anything but POST, sends the change,
// waits if asked and prints the resulting operation. A step that fails ends the command with its
// error text. The flags write into option storage that the handlers hold by shared pointer.
struct ChangeKind {
  std::string method;
  bool appendID;
  bool readsBody;
};

// The entity tag of the resource: the first ETag of the answer, else its quoted
// resourceVersion (two double quotes when it has neither).
std::expected<std::string, std::string> CurrentTag(const Session& session,
                                                   const std::string& path) {
  auto answer = session.Request("GET", path);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::string tag = answer->header.Get("ETag");
  if (tag.empty()) {
    // HTTP entity tags include their quotes, so resourceVersion 42 has to be sent as "42" with
    // both quote characters.
    tag = '"';
    tag += api::Str(answer->body, "resourceVersion");
    tag += '"';
  }
  return tag;
}

// The operation as the user reads it: "<type> <id>: operation <id> <status>", or the JSON
// document.
std::expected<void, std::string> PrintOperation(const cl::Streams& streams, const globals& g,
                                                api::Object operation) {
  if (g.output == "json")
    return printJSON(streams.out, api::Value(std::move(operation)), g.context);
  return streams.out(api::Str(operation, "resourceRef", "type") + " " +
                     api::Str(operation, "resourceRef", "id") + ": operation " +
                     api::Str(operation, "id") + " " + api::Str(operation, "status") + "\n");
}

std::expected<void, std::string> Change(globals& g, const std::string& path, const ChangeKind& kind,
                                        cl::Command& self, std::span<const std::string> args,
                                        const ChangeOptions& options) {
  Session session(g);
  std::string rest = path;
  if (kind.appendID) {
    // Escaping keeps an id that contains a slash within one path segment, so it cannot address a
    // different resource below the collection.
    rest += '/';
    rest += api::EscapePathSegment(args[0]);
  }
  auto full = session.InProject(rest);
  if (!full) return std::unexpected(std::move(full.error()));

  std::optional<std::string> body;
  // The body is read before the tag is fetched, so unreadable input ends the command before the
  // change is sent, and time spent typing on stdin does not age the tag.
  if (kind.readsBody) {
    auto read = readBody(options.file, options.data, CancellableInput(*g.context), g.context);
    if (!read) return std::unexpected(std::move(read.error()));
    body = std::move(*read);
  }

  api::ExtraHeaders extra;
  // PATCH and DELETE take two requests: a GET for the tag, then the change with If-Match, which by
  // HTTP's rules applies only while the resource still has that tag. A change made by someone else
  // in between makes the precondition fail instead of being overwritten. A create has no earlier
  // version to compare.
  if (kind.method != "POST") {
    auto tag = CurrentTag(session, *full);
    if (!tag) return std::unexpected(std::move(tag.error()));
    extra.emplace_back("If-Match", std::move(*tag));
  }

  auto answer = session.Request(kind.method, *full, std::move(extra),
                                body ? std::optional<std::string_view>(*body) : std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  api::Object operation = std::move(answer->body);

  const cl::Streams& streams = cl::StreamsOf(self);
  const std::string id = api::Str(operation, "id");
  // Waiting needs an operation id and is pointless once the status is "succeeded"; any other
  // status, a failed one included, goes to waitOp.
  if (options.wait && !id.empty() && api::Str(operation, "status") != "succeeded") {
    auto waited =
        waitOp(*g.context, session.ApiClient(), session.Settings().Project, id, streams.err);
    if (!waited) return std::unexpected(waited.error().Text());
    // The waited-for state replaces the first answer, so the output shows the later status.
    operation = std::move(*waited);
  }
  return PrintOperation(streams, g, std::move(operation));
}

cl::Handler ChangeHandler(globals& g, std::string path, ChangeKind kind,
                          std::shared_ptr<const ChangeOptions> options) {
  // The path and kind are captured by value and outlive the caller's strings, but `g` is held by
  // reference and must outlive the command.
  return WithOptions<ChangeOptions>(
      std::move(options),
      [&g, path = std::move(path), kind = std::move(kind)](
          cl::Command& self, std::span<const std::string> args, const ChangeOptions& options) {
        return Change(g, path, kind, self, args, options);
      });
}

void BodyOptions(cl::Command& command, ChangeOptions& options) {
  cl::TextOption(command, options.file, {"file", 'f', "request body file (- for stdin)"});
  cl::TextOption(command, options.data, {"data", 'd', "request body as JSON"});
}

void WaitOption(cl::Command& command, ChangeOptions& options) {
  cl::BoolOption(command, options.wait, {"wait", 0, "wait for the operation to finish"});
}

}  // namespace

std::unique_ptr<cl::Command> CreateCommand(globals& g, const std::string& name,
                                           const std::string& path,
                                           std::shared_ptr<ChangeOptions> options) {
  auto command = std::make_unique<cl::Command>();
  command->useLine = "create";
  command->shortDescription = "Create one of " + name + " from a JSON body (as in the API)";
  command->argRule = cl::ArgRule::kNone;
  BodyOptions(*command, *options);
  WaitOption(*command, *options);
  // The flags are bound above, before `options` is moved away and left null.
  command->handler = ChangeHandler(g, path, {"POST", false, true}, std::move(options));
  return command;
}

std::unique_ptr<cl::Command> UpdateCommand(globals& g, const std::string& name,
                                           const std::string& path,
                                           std::shared_ptr<ChangeOptions> options) {
  auto command = std::make_unique<cl::Command>();
  command->useLine = "update <id>";
  command->shortDescription = "Change one of " + name + " with a JSON merge patch";
  command->argRule = cl::ArgRule::kExactly;
  // Change reads args[0] without a check when it appends the id, so exactly one argument must be
  // enforced here.
  command->argCount = 1;
  BodyOptions(*command, *options);
  WaitOption(*command, *options);
  command->handler = ChangeHandler(g, path, {"PATCH", true, true}, std::move(options));
  return command;
}

std::unique_ptr<cl::Command> DeleteCommand(globals& g, const std::string& name,
                                           const std::string& path,
                                           std::shared_ptr<ChangeOptions> options) {
  auto command = std::make_unique<cl::Command>();
  command->useLine = "delete <id>";
  command->shortDescription = "Delete one of " + name;
  command->argRule = cl::ArgRule::kExactly;
  command->argCount = 1;
  // No body flags are offered, matching the false readsBody below.
  WaitOption(*command, *options);
  command->handler = ChangeHandler(g, path, {"DELETE", true, false}, std::move(options));
  return command;
}

void AddChangeCommands(cl::Command& group, globals& g, const std::string& name,
                       const std::string& path) {
  // Each command receives its own copy of the pointer, so the storage lives as long as any handler
  // holding it.
  auto options = std::make_shared<ChangeOptions>();
  cl::AddCommand(group, CreateCommand(g, name, path, options));
  cl::AddCommand(group, UpdateCommand(g, name, path, options));
  cl::AddCommand(group, DeleteCommand(g, name, path, options));
}

}  // namespace tarvane
