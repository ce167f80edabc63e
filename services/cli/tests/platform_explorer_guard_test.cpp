// The explorer guard's decision on a fake process list.
#include <gtest/gtest.h>

#include "platform/explorer_guard.hpp"

namespace {

using tarvane::platform::ProcessEntry;
using tarvane::platform::StartedFromExplorer;

TEST(ExplorerGuard, OnlyAParentNamedExactlyExplorerExe) {
  const std::vector<ProcessEntry> processes = {
      {4, 0, "System"},      {100, 4, "explorer.exe"},  {200, 4, "Explorer.EXE"},
      {300, 100, "cmd.exe"}, {400, 300, "tarvane.exe"},
  };
  EXPECT_TRUE(StartedFromExplorer(100, processes));
  EXPECT_FALSE(StartedFromExplorer(200, processes));  // case matters
  EXPECT_FALSE(StartedFromExplorer(300, processes));
  EXPECT_FALSE(StartedFromExplorer(999, processes));  // parent not in the snapshot
  EXPECT_FALSE(StartedFromExplorer(100, {}));         // no snapshot
  EXPECT_FALSE(StartedFromExplorer(5, std::vector<ProcessEntry>{{5, 0, "explorer.exe "}}));
}

}  // namespace
