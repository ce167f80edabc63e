// Following a long-running operation of the API until it has succeeded, failed or been
// cancelled.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarvaneapi/client.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

// Told of each change of an operation's status or progress: the status text and the
// `progress` member (null when it is missing or null).
using ProgressFunc = std::function<void(const std::string& status, const Value& progress)>;

// How a wait ended when it did not end in success: the error, and the last operation that a
// poll returned (none when a poll request itself failed).
struct OperationFailure {
  Failure error;
  std::optional<Object> operation;

  std::string Text() const { return error.Text(); }
};

// Polls the operation at the project's "operations" path until its status is "succeeded"
// (the operation is returned), "failed" or "cancelled" (the error "operation <id> <status>:
// <error member as compact JSON>" beside the operation). Polls are client.PollInterval apart
// (3 seconds when zero), with no limit on their number. The callback, when given, is called
// after a poll whenever the status or the rendering of the progress differs from what it was
// last told. A failed poll ends the wait with Do's failure and no operation; a cancellation
// of the context during the pause ends it at once with the context's plain error and the
// last operation.
std::expected<Object, OperationFailure> WaitOperation(const Client& client, const Context& context,
                                                      std::string_view project,
                                                      std::string_view operationID,
                                                      const ProgressFunc& progress = {});

}  // namespace tarvaneapi
