/*
 * Polls one operation with GET until it ends, and returns its final object on "succeeded". A
 * failed request, a "failed" or "cancelled" status, or an interrupted sleep ends the loop with an
 * OperationFailure, which carries the last object read except when the request itself failed. Any
 * other status, even an empty one, means another round.
 */
#include "tarvaneapi/operation.hpp"
#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"

#include <chrono>
#include <utility>

namespace tarvaneapi {

std::expected<Object, OperationFailure> WaitOperation(const Client& client, const Context& context,
                                                      std::string_view project,
                                                      std::string_view operationID,
                                                      const ProgressFunc& progress) {
  const auto interval = client.PollInterval == std::chrono::nanoseconds::zero()
                            ? std::chrono::seconds(3)
                            : client.PollInterval;
  const std::string path = ProjectPath(project, {"operations", operationID});
  std::string reported;
  for (;;) {
    auto answer = client.Do(context, "GET", path);
    if (!answer) return std::unexpected(OperationFailure{std::move(answer.error()), std::nullopt});
    Object operation = std::move(answer->body);

    std::string status = Str(operation, "status");
    const Value& current = operation.Get("progress");
    if (progress) {
      // Status and rendered progress form one key, so the callback runs again only when either has
      // changed since the last report.
      std::string key = status + Render(current);
      if (key != reported) {
        progress(status, current);
        reported = std::move(key);
      }
    }

    if (status == "failed" || status == "cancelled") {
      // The text must be built first: it reads the error out of operation, which is then moved
      // into the failure.
      std::string text = "operation " + std::string(operationID) + " " + status + ": " +
                         CompactJSON(operation.Get("error"));
      return std::unexpected(
          OperationFailure{Failure::FromText(std::move(text)), std::move(operation)});
    }
    if (status == "succeeded") return operation;

    if (!context.Sleep(interval)) {
      return std::unexpected(
          OperationFailure{Failure::FromText(context.Err()), std::move(operation)});
    }
  }
}

}  // namespace tarvaneapi
