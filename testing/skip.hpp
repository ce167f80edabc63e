// Skipping a test that cannot run on this machine. Run by hand elsewhere, such a test says
// why and is skipped; the project's test command sets TARVANE_TEST_NO_SKIP=1, because its
// setup installs every tool the tests need, and there a missing tool fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tarvane::testing {

inline bool SkipsAreFailures() {
  const char* value = std::getenv("TARVANE_TEST_NO_SKIP");
  return value && *value && std::string_view(value) != "0";
}

}  // namespace tarvane::testing

// Ends the test: skipped with the reason, or failed with it where skips are failures.
#define TARVANE_SKIP_OR_FAIL(reason)              \
  do {                                            \
    if (::tarvane::testing::SkipsAreFailures()) { \
      FAIL() << "cannot run here: " << reason;    \
    } else {                                      \
      GTEST_SKIP() << reason;                     \
    }                                             \
  } while (false)
