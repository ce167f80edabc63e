// Following an operation to its end: waitOp and `operations wait`.
#include "wait.hpp"

#include <utility>

#include "json_output.hpp"
#include "session.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvane {

namespace cl = commandline;
namespace api = tarvaneapi;

std::expected<api::Object, api::OperationFailure> waitOp(const api::Context& context,
                                                         const api::Client& client,
                                                         std::string_view project,
                                                         std::string_view operationID,
                                                         const api::Writer& out) {
  const std::string id(operationID);
  return api::WaitOperation(
      client, context, project, operationID,
      [&](const std::string& status, const api::Value& progress) {
        // A progress line that cannot be written does not end the wait.
        (void)out("operation " + id + ": " + status + " " + api::Render(progress) + "%\n");
      });
}

std::unique_ptr<cl::Command> WaitCommand(globals& g) {
  auto command = std::make_unique<cl::Command>();
  command->useLine = "wait <id>";
  command->shortDescription = "Wait for an operation to finish";
  command->argRule = cl::ArgRule::kExactly;
  command->argCount = 1;
  command->handler = [&g](cl::Command& self,
                          std::span<const std::string> args) -> std::expected<void, std::string> {
    Session session(g);
    auto project = session.RequireProject();
    if (!project) return std::unexpected(std::move(project.error()));
    const cl::Streams& streams = cl::StreamsOf(self);
    auto waited = waitOp(*g.context, session.ApiClient(), *project, args[0], streams.err);
    // The last operation is shown even when the wait ended in an error, unless no poll
    // answered.
    const api::Object* last =
        waited ? &*waited : (waited.error().operation ? &*waited.error().operation : nullptr);
    if (last && g.output == "json") (void)printJSON(streams.out, api::Value(*last), g.context);
    if (!waited) return std::unexpected(waited.error().Text());
    return {};
  };
  return command;
}

}  // namespace tarvane
