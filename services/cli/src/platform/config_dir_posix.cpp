#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/platform.hpp"

namespace tarvane::platform {

namespace {

// HOME, else the home folder that the user database names for the user the tool runs as; the
// empty text when neither gives an absolute path.
std::string HomeDir() {
  if (std::string home = EnvironmentVariable("HOME"); !home.empty()) return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return "";
  }
  return found->pw_dir;
}

}  // namespace

std::string UserConfigDir() {
#ifdef __APPLE__
  std::string home = HomeDir();
  return home.empty() ? "" : home + "/Library/Application Support";
#else
  // A relative XDG_CONFIG_HOME is invalid and ignored: it would make the settings depend on
  // the current directory.
  if (std::string xdg = EnvironmentVariable("XDG_CONFIG_HOME"); xdg.starts_with('/')) return xdg;
  std::string home = HomeDir();
  return home.empty() ? "" : home + "/.config";
#endif
}

}  // namespace tarvane::platform
