// Following the operation that a change starts: waitOp (for --wait) and `operations wait`.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "commandline/command.hpp"
#include "root.hpp"
#include "tarvaneapi/client.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/operation.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// `operations wait <id>`.
std::unique_ptr<commandline::Command> WaitCommand(globals& g);

// Follows the operation to its end, writing "operation <id>: <status> <progress>%" to `out`
// each time the status or progress changes.
std::expected<tarvaneapi::Object, tarvaneapi::OperationFailure> waitOp(
    const tarvaneapi::Context& context, const tarvaneapi::Client& client, std::string_view project,
    std::string_view operationID, const tarvaneapi::Writer& out);

}  // namespace tarvane
