// Tests that need a second user hand files to another user or run the tool as one, which only
// root can do. Elsewhere they skip with the reason, or fail where skips are failures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/skip.hpp"

namespace tarvane::testing {

// The unprivileged user and group "nobody" that these tests use as the other user.
inline constexpr unsigned kOtherUser = 65534;

// The command run as the other user.
inline std::vector<std::string> AsOtherUser(std::vector<std::string> argv) {
  const std::string id = std::to_string(kOtherUser);
  argv.insert(argv.begin(),
              {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  return argv;
}

}  // namespace tarvane::testing

// Ends the test unless this process can act for a second user.
#define TARVANE_NEED_SECOND_USER()                                                         \
  do {                                                                                     \
    const char* reason = ::geteuid() != 0 ? "a second user needs root to set up"           \
                         : ::access("/usr/bin/setpriv", X_OK) != 0 ? "no /usr/bin/setpriv" \
                                                                   : nullptr;              \
    if (reason) TARVANE_SKIP_OR_FAIL(reason);                                              \
  } while (false)
