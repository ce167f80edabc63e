/*
 * Reads through getenv and returns a copy, with null turned into empty text.
 */
#include <cstdlib>

#include "transport/environment.hpp"

namespace tarvaneapi::transport {

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace tarvaneapi::transport
