/*
 * Runs the tool once and pins its version output exactly.
 */
#include <gtest/gtest.h>

#include "tool_run.hpp"

namespace {

using tarvane::testing::ToolRun;

TEST(VersionEndToEnd, PrintsTheVersionLine) {
  auto r = ToolRun().Run({"--version"});
  EXPECT_EQ(r.status, 0);
  // A version bump must also change wine_e2e_test.cpp, which repeats this number.
  EXPECT_EQ(r.out, "tarvane version 0.1.407\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
