// `tarvane api <method> <path>`: one request to any API path.
#pragma once

#include <memory>

#include "commandline/command.hpp"
#include "root.hpp"

namespace tarvane {

std::unique_ptr<commandline::Command> ApiCommand(globals& g);

}  // namespace tarvane
