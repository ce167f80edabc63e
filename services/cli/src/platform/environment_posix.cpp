/*
 * Reads an environment variable; unset and empty both give the empty text.
 */
#include <cstdlib>

#include "platform/platform.hpp"

namespace tarvane::platform {

std::string EnvironmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

}  // namespace tarvane::platform
