/*
 * Looks up an environment variable through getenv, with an unset one read as empty text.
 */
#include <cstdlib>

#include "tarvaneapi/environment.hpp"

namespace tarvaneapi {

std::string EnvironmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

}  // namespace tarvaneapi
