#include <gtest/gtest.h>

#include "testing/process.hpp"

namespace {

using tarvane::testing::CleanEnvironment;
using tarvane::testing::RunProcess;
using tarvane::testing::TempDir;

TEST(VersionEndToEnd, PrintsTheVersionLine) {
  TempDir home;
  auto r = RunProcess({TARVANE_BINARY, "--version"}, {.env = CleanEnvironment(home.Path())});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tarvane version 0.1.407\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
