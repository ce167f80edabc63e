/*
 * Checks how directive bits become names: 6 is 2 + 4 and yields two names in ascending bit order,
 * 63 sets all six bits, and 64 lies beyond them and is reported as a number.
 */
#include "commandline/completion_directive.hpp"

#include <gtest/gtest.h>

namespace {

namespace cl = tarvane::commandline;

TEST(CompletionDirective, Names) {
  EXPECT_EQ(cl::DirectiveNames(0), "default");
  EXPECT_EQ(cl::DirectiveNames(1), "error");
  EXPECT_EQ(cl::DirectiveNames(6), "no-space, no-file-completion");
  EXPECT_EQ(cl::DirectiveNames(63),
            "error, no-space, no-file-completion, filter-file-extensions, filter-directories, "
            "keep-order");
  EXPECT_EQ(cl::DirectiveNames(64), "unexpected directive value 64");
}

}  // namespace
