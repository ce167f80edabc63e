// The process's environment, read the same way on every system.
#pragma once

#include <string>
#include <string_view>

namespace tarvaneapi {

// An environment variable's value in UTF-8, or the empty text when it is unset. On Windows it
// comes from the process's UTF-16 environment; elsewhere it is the bytes as they were set.
std::string EnvironmentVariable(std::string_view name);

}  // namespace tarvaneapi
