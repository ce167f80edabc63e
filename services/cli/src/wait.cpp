// Following an operation to its end: waitOp and `operations wait`.
#include <utility>

#include "change.hpp"
#include "settings.hpp"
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

std::unique_ptr<cl::Command> waitCommand(globals& g) {
  auto command = std::make_unique<cl::Command>();
  command->usage = "wait <id>";
  command->shortDescription = "Wait for an operation to finish";
  command->argRule = cl::ArgRule::exactly;
  command->argCount = 1;
  command->handler = [&g](cl::Command& self,
                          std::span<const std::string> args) -> std::expected<void, std::string> {
    auto [client, settings] = g.client();
    if (settings.Project.empty())
      return std::unexpected("no project: pass --project prj-… or set TARVANE_PROJECT");
    const cl::Streams& streams = cl::streamsOf(self);
    auto waited = waitOp(*g.context, client, settings.Project, args[0], streams.err);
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
