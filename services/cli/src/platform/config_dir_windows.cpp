#include <cstdlib>

#include "platform/platform.hpp"

namespace tarvane::platform {

// The roaming application data folder; the empty text when AppData is unset or empty.
std::string userConfigDir() {
  const char* value = std::getenv("AppData");
  return value ? value : "";
}

}  // namespace tarvane::platform
