#include "platform/platform.hpp"

namespace tarvane::platform {

// The roaming application data folder, from the environment variable AppData; the empty text
// when it is unset or empty.
std::string UserConfigDir() {
  return EnvironmentVariable("AppData");
}

}  // namespace tarvane::platform
