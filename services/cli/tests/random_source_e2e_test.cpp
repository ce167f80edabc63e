// Where the kernel has no getrandom (old kernels, sandboxes that filter system calls), the
// idempotency key of a change comes from /dev/urandom; with neither there is one clear error
// and nothing is sent. The tool runs with a library loaded that takes those away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/fake_server.hpp"
#include "tool_run.hpp"
#include "uuid_form.hpp"

namespace {

using tarvane::testing::Answer;
using tarvane::testing::FakeServer;
using tarvane::testing::IsCanonicalUUID4;
using tarvane::testing::RunProcess;
using tarvane::testing::ServerEnvironment;
using tarvane::testing::ToolRun;

TEST(RandomSourceEndToEnd, WithoutGetrandomTheKeyComesFromTheRandomDevice) {
  struct Case {
    bool device;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {true, 0, ""},
      {false, 1,
       "Error: no source of random bytes: getrandom: function not implemented; open "
       "/dev/urandom: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device ? "with /dev/urandom" : "without /dev/urandom");
    FakeServer server;
    server.On("POST", "/v1/projects/prj-1/volumes",
              Answer::JSON(200, R"({"id":"op-1","status":"running"})"));
    ToolRun tool;
    std::vector<std::string> extra = ServerEnvironment(server);
    extra.push_back(std::string("LD_PRELOAD=") + TARVANE_NO_GETRANDOM_SHIM);
    if (!c.device) extra.push_back("TARVANE_TEST_NO_URANDOM=1");
    std::vector<std::string> env = tool.Environment(extra);
    // A sanitizer build's runtime would refuse to come after the preloaded library.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS")) asan.append(":").append(options);
    std::erase_if(env, [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
    env.push_back(asan);

    auto r = RunProcess(ToolRun::Argv({"volumes", "create", "-d", R"({"name":"v1","size":1})"}),
                        {.env = env});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    auto requests = server.Requests();
    if (c.device) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_TRUE(IsCanonicalUUID4(requests[0].Header("Idempotency-Key")))
          << requests[0].Header("Idempotency-Key");
    } else {
      EXPECT_TRUE(requests.empty());
    }
  }
}

}  // namespace
