// The commands that change resources (create, update, delete), and following the operation
// that a change starts (--wait, operations wait).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commandline/command.hpp"
#include "root.hpp"
#include "tarvaneapi/client.hpp"
#include "tarvaneapi/context.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/operation.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane {

// The options that create, update and delete of one group share.
struct changeOptions {
  std::string file;   // --file, -f
  std::string data;   // --data, -d
  bool wait = false;  // --wait
};

// The three change commands of one group, in the order they are registered. `name` is the
// group's command name, `path` its collection's path segment; the commands share `options`.
std::unique_ptr<commandline::Command> createCommand(globals& g, const std::string& name,
                                                    const std::string& path,
                                                    std::shared_ptr<changeOptions> options);
std::unique_ptr<commandline::Command> updateCommand(globals& g, const std::string& name,
                                                    const std::string& path,
                                                    std::shared_ptr<changeOptions> options);
std::unique_ptr<commandline::Command> deleteCommand(globals& g, const std::string& name,
                                                    const std::string& path,
                                                    std::shared_ptr<changeOptions> options);

// Adds create, update and delete, sharing one option storage, to a resource group.
void addChangeCommands(commandline::Command& group, globals& g, const std::string& name,
                       const std::string& path);

// `operations wait <id>`.
std::unique_ptr<commandline::Command> waitCommand(globals& g);

// Follows the operation to its end, writing "operation <id>: <status> <progress>%" to `out`
// each time the status or progress changes.
std::expected<tarvaneapi::Object, tarvaneapi::OperationFailure> waitOp(
    const tarvaneapi::Context& context, const tarvaneapi::Client& client, std::string_view project,
    std::string_view operationID, const tarvaneapi::Writer& out);

}  // namespace tarvane
