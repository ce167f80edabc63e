/*
 * Runs the built tool without a server and checks its top-level behaviour: the help text and the
 * report of an unknown command.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_run.hpp"

namespace {

using tarvane::testing::ToolRun;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(RootEndToEnd, HelpShowsTheDescriptionAndTheGlobalOptions) {
  auto r = ToolRun().Run({"--help"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out,
              StartsWith("The command line of Tarvane over its public API "
                         "(https://api.tarvane.cloud/docs).\n\n"
                         "Authentication: an API key (tvk_…) in TARVANE_API_KEY or from "
                         "tarvane configure.\n"
                         "The project: --project, TARVANE_PROJECT or the configured one.\n"));
  // Names and descriptions are looked for as separate pieces, so the padding between the two
  // columns may change without breaking the test.
  for (const char* line :
       {"-p, --project string ", "   project ID (prj-…)\n", "-o, --output string ",
        "   output: table or json (default \"table\")\n", "    --api-url string ",
        "   API address (default https://api.tarvane.cloud)\n", "    --timeout duration ",
        "   timeout of one request (default 1m0s)\n", "  api ",
        "   Call any API path, e.g. tarvane api GET /v1/instance-types\n", "  configure ",
        "   Save the API key and the default project\n"})
    EXPECT_THAT(r.out, HasSubstr(line));
}

TEST(RootEndToEnd, FailuresAreReportedOnceWithStatusOne) {
  auto r = ToolRun().Run({"bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The exact comparison also rules out a second copy of the message or a usage text after it.
  EXPECT_EQ(r.err, "Error: unknown command \"bogus\" for \"tarvane\"\n");
}

}  // namespace
