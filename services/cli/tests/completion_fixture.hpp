// A fixture for in-process runs of the completion commands and the completion request on the
// sample tree: the request reads the environment, so every test starts without the variables
// it reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env_guard.hpp"
#include "sample_tree.hpp"

namespace tarvane::sample {

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"TARVANE_COMPLETION_DESCRIPTIONS", "TARVANE_ACTIVE_HELP", "BASH_COMP_DEBUG_FILE"})
      env.Set(name, std::nullopt);
  }

  Outcome Complete(const std::vector<std::string>& words) { return RunLine(words); }

  tarvane::testing::EnvGuard env;
};

}  // namespace tarvane::sample
