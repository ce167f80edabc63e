// The commands that change resources: create, update and delete.
#pragma once

#include <memory>
#include <string>

#include "commandline/command.hpp"
#include "root.hpp"

namespace tarvane {

// The options that create, update and delete of one group share.
struct ChangeOptions {
  std::string file;   // --file, -f
  std::string data;   // --data, -d
  bool wait = false;  // --wait
};

// The three change commands of one group, in the order they are registered. `name` is the
// group's command name, `path` its collection's path segment; the commands share `options`.
std::unique_ptr<commandline::Command> CreateCommand(globals& g, const std::string& name,
                                                    const std::string& path,
                                                    std::shared_ptr<ChangeOptions> options);
std::unique_ptr<commandline::Command> UpdateCommand(globals& g, const std::string& name,
                                                    const std::string& path,
                                                    std::shared_ptr<ChangeOptions> options);
std::unique_ptr<commandline::Command> DeleteCommand(globals& g, const std::string& name,
                                                    const std::string& path,
                                                    std::shared_ptr<ChangeOptions> options);

// Adds create, update and delete, sharing one option storage, to a resource group.
void AddChangeCommands(commandline::Command& group, globals& g, const std::string& name,
                       const std::string& path);

}  // namespace tarvane
