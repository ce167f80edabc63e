#include <cstdlib>

#include "platform/platform.hpp"

namespace tarvane::platform {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string userConfigDir() {
#ifdef __APPLE__
  std::string home = environment("HOME");
  return home.empty() ? "" : home + "/Library/Application Support";
#else
  if (std::string xdg = environment("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
  std::string home = environment("HOME");
  return home.empty() ? "" : home + "/.config";
#endif
}

}  // namespace tarvane::platform
