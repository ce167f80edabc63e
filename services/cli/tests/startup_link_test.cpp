// Runs that make no request must not pay for loading the HTTP stack: the tool loads libcurl
// when its first request is made, so the executable must not name it as a dependency. The C
// library must be the shared one that libcurl brings along: two C libraries in one process
// crash at the first host name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/process.hpp"

namespace {

TEST(StartupLinkTest, SharedCLibraryButNoHttpStack) {
  auto r = tarvane::testing::RunProcess({"/usr/bin/readelf", "--dynamic", TARVANE_BINARY},
                                        {.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("libcurl")));
  EXPECT_THAT(r.out, ::testing::HasSubstr("Shared library: [libc.so.6]"));
#if !defined(__SANITIZE_ADDRESS__)
  // Nor the C++ runtime, which is linked in, nor the maths library, of which the runtime's
  // number conversions need one function that is linked in too.
  for (const char* library : {"libstdc++", "libgcc_s", "libm.so"})
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr(library))) << library;
#endif
}

}  // namespace
