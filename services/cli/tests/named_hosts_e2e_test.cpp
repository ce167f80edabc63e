// Requests to host names, as a user's API address is one: the name goes through the system's
// resolver (unlike an address literal or "localhost"), whether it comes from the settings, a
// redirect or a proxy variable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/fake_server.hpp"
#include "testing/process.hpp"
#include "testing/skip.hpp"
#include "tool_run.hpp"

namespace {

using tarvane::testing::Answer;
using tarvane::testing::Child;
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

// A name server that never answers: the lookup would wait for the resolver's own limit (30 s
// here), yet the request's time limit and an interrupt end it at once. The tool runs in a
// mount namespace of its own whose resolver configuration names a silent loopback server.
TEST_F(NamedHosts, ASilentNameServerYieldsToTheTimeLimitAndTheInterrupt) {
  if (::geteuid() != 0) TARVANE_SKIP_OR_FAIL("a mount namespace of its own needs root");
  const char* kServer = "127.83.0.53";
  int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  ::inet_pton(AF_INET, kServer, &address.sin_addr);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string conf = tool.Home() + "/resolv.conf";
  std::ofstream(conf) << "nameserver " << kServer << "\noptions timeout:30 attempts:1\n";
  const std::string url = "http://api.silent-resolver.test";
  const std::string shell = R"(/bin/mount --bind "$1" /etc/resolv.conf && shift && exec "$@")";
  struct Case {
    std::vector<std::string> extra;
    bool interrupt;
    std::string err;
  };
  const Case cases[] = {
      {{"--timeout", "1s"},
       false,
       "Error: Get \"" + url +
           "/v1/x\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)\n"},
      {{}, true, "Error: Get \"" + url + "/v1/x\": interrupt signal received\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interrupt ? "interrupt" : "time limit");
    std::vector<std::string> argv = {
        "/usr/bin/unshare", "--mount", "/bin/sh", "-c",    shell,       "sh", conf,
        TARVANE_BINARY,     "api",     "GET",     "/v1/x", "--api-url", url};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    auto started = std::chrono::steady_clock::now();
    Child child(argv, {.env = tool.Environment({"TARVANE_API_KEY=tvk_named"})});
    if (c.interrupt) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      child.Signal(SIGINT);
    }
    auto r = child.Finish();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Far below the resolver's 30 s.
    EXPECT_LT(took, std::chrono::seconds(15));
  }
  ::close(silent);
}

}  // namespace
