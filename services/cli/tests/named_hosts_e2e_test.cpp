// Requests to host names, as a user's API address is one: the name goes through the system's
// resolver (unlike an address literal or "localhost"), whether it comes from the settings, a
// redirect or a proxy variable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_server.hpp"
#include "testing/skip.hpp"
#include "tool_run.hpp"

namespace {

using tarvane::testing::Answer;
using tarvane::testing::FakeServer;
using tarvane::testing::LoopbackHostName;
using tarvane::testing::ProcessResult;
using tarvane::testing::ServerOptions;
using tarvane::testing::ToolRun;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class NamedHosts : public ::testing::Test {
 protected:
  ProcessResult Api(const std::string& url, const std::string& path,
                    std::vector<std::string> extra = {}) {
    extra.push_back("TARVANE_API_KEY=tvk_named");
    extra.push_back("SSL_CERT_FILE=" + FakeServer::CAFile());
    return tool.Run({"api", "GET", path, "--api-url", url}, {.env = extra});
  }

  ToolRun tool;
};

// Names the machine's own host name `own`, or ends the test where it does not resolve to
// loopback addresses only (no fake server could be reached by it then).
#define REQUIRE_LOOPBACK_NAME(own)                                                          \
  const std::optional<std::string> own##Found = LoopbackHostName();                         \
  if (!own##Found)                                                                          \
    TARVANE_SKIP_OR_FAIL("the machine's host name does not resolve to loopback addresses"); \
  const std::string own = *own##Found

TEST_F(NamedHosts, ANameThatDoesNotResolveEndsInOneErrorLine) {
  auto r = Api("http://no-such-host.invalid", "/v1/x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: Get \"http://no-such-host.invalid/v1/x\": "));
  EXPECT_THAT(r.err, HasSubstr("no-such-host.invalid\n"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(NamedHosts, TheMachinesOwnNameReachesTheServerOverHTTPAndTLS) {
  REQUIRE_LOOPBACK_NAME(own);
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    FakeServer server(ServerOptions{.tls = tls});
    server.On("GET", "/v1/x", Answer::JSON(200, R"({"by":"name"})"));
    auto r = Api(server.URL(own), "/v1/x");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"by\": \"name\"\n}\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("X-Api-Key"), "tvk_named");
  }
}

TEST_F(NamedHosts, ARedirectFromAnAddressToANameIsFollowed) {
  REQUIRE_LOOPBACK_NAME(own);
  FakeServer there(ServerOptions{.tls = true});
  there.On("GET", "/v1/here", Answer::JSON(200, R"({"moved":true})"));
  FakeServer start;
  start.On("GET", "/v1/x", Answer::Redirect(302, there.URL(own) + "/v1/here"));
  auto r = Api(start.URL(), "/v1/x");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"moved\": true\n}\n");
  ASSERT_EQ(there.Requests().size(), 1u);
  // Another host: the key stays behind.
  EXPECT_FALSE(there.Requests()[0].HasHeader("X-Api-Key"));
}

TEST_F(NamedHosts, AProxyGivenByNameIsAskedForTheTunnel) {
  REQUIRE_LOOPBACK_NAME(own);
  FakeServer proxy;
  proxy.On("CONNECT", "api.tarvane.test:443", Answer::JSON(403, ""));
  auto r = Api("https://api.tarvane.test", "/v1/x", {"HTTPS_PROXY=" + proxy.URL(own)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: Get \"https://api.tarvane.test/v1/x\": "));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
  EXPECT_FALSE(proxy.Requests()[0].HasHeader("X-Api-Key"));
}

}  // namespace
