// Tests that need a second user hand files to another user or run the tool as one, which only
// root can do. Elsewhere they skip with the reason; with TARVANE_TEST_NO_SKIP=1 (the full test
// run) they fail instead, so that such a run never passes them silently.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tarvane::testing {

// The unprivileged user and group "nobody" that these tests use as the other user.
inline constexpr unsigned otherUser = 65534;

inline bool mustNotSkip() {
  const char* value = std::getenv("TARVANE_TEST_NO_SKIP");
  return value && std::string_view(value) == "1";
}

// The command run as the other user.
inline std::vector<std::string> asOtherUser(std::vector<std::string> argv) {
  const std::string id = std::to_string(otherUser);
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
    if (reason && ::tarvane::testing::mustNotSkip()) FAIL() << reason;                     \
    if (reason) GTEST_SKIP() << reason;                                                    \
  } while (false)
