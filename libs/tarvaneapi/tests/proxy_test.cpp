// Proxies chosen from the environment.
#include "transport/proxy.hpp"
#include "client_support.hpp"

namespace tarvaneapi {
namespace {

using fake::Answer;
using fake::FakeServer;
using testsupport::FailureText;
using testsupport::kKey;
using testsupport::ScopedEnv;
using testsupport::TestClient;

// Checks how environment variables decide which proxy a request uses, first as a bare choice and
// then with real requests. The table rows hand ChooseProxy a lookup over their own map, so the
// process environment plays no part in that test. The later tests put a FakeServer's URL into the
// real environment through ScopedEnv, call Do, and look at what the server recorded. The server
// therefore has to exist before the variable is set.
struct ProxyCase {
  std::string scheme;
  std::string host;
  std::string port;
  std::map<std::string, std::string> env;
  std::string proxy;
};

TEST(ChooseProxyTest, FollowsTheEnvironment) {
  const std::map<std::string, std::string> both = {{"HTTPS_PROXY", "secure:3128"},
                                                   {"HTTP_PROXY", "http://plain:3128"}};
  // Copies both before adding the entry, so a row's exclusion does not leak into the rows after
  // it.
  auto with = [&](std::string name, std::string value) {
    auto env = both;
    env[name] = value;
    return env;
  };
  const ProxyCase cases[] = {
      {"https", "api.tarvane.cloud", "", both, "http://secure:3128"},
      {"http", "api.tarvane.cloud", "", both, "http://plain:3128"},
      {"https", "api.tarvane.cloud", "", {{"https_proxy", "http://lower:1"}}, "http://lower:1"},
      {"https", "api.tarvane.cloud", "", {{"HTTP_PROXY", "http://plain:1"}}, ""},
      {"https",
       "api.tarvane.cloud",
       "",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://l:1"}},
       "http://l:1"},
      {"https", "localhost", "", both, ""},
      {"http", "127.0.0.1", "8080", both, ""},
      {"http", "127.9.9.9", "", both, ""},
      {"https", "::1", "", both, ""},
      {"https", "api.tarvane.cloud", "", with("NO_PROXY", "tarvane.cloud"), ""},
      {"https", "api.tarvane.cloud", "", with("NO_PROXY", ".tarvane.cloud"), ""},
      {"https", "api.tarvane.cloud", "", with("no_proxy", "other.example, *.TARVANE.cloud"), ""},
      {"https", "nottarvane.cloud", "", with("NO_PROXY", "tarvane.cloud"), "http://secure:3128"},
      {"https", "api.tarvane.cloud", "", with("NO_PROXY", "*"), ""},
      {"https", "api.tarvane.cloud", "", with("NO_PROXY", "api.tarvane.cloud:443"), ""},
      {"https", "api.tarvane.cloud", "8443", with("NO_PROXY", "api.tarvane.cloud:443"),
       "http://secure:3128"},
      {"http", "10.1.2.3", "", with("NO_PROXY", "10.0.0.0/8"), ""},
      {"http", "11.1.2.3", "", with("NO_PROXY", "10.0.0.0/8"), "http://plain:3128"},
      {"http", "fd00::5", "", with("NO_PROXY", "fd00::/8,192.0.2.1"), ""},
      {"http", "192.0.2.1", "", with("NO_PROXY", "fd00::/8,192.0.2.1"), ""},
  };
  for (const ProxyCase& c : cases) {
    // A name missing from the map reads as empty text, the same as a variable set to nothing.
    auto env = [&](const char* name) -> std::string {
      auto found = c.env.find(name);
      return found == c.env.end() ? "" : found->second;
    };
    EXPECT_EQ(transport::ChooseProxy(c.scheme, c.host, c.port, env), c.proxy)
        << c.scheme << "://" << c.host << ":" << c.port;
  }
}

// The fake server stands in for the proxy; requests reach it in absolute form.
TEST(ProxyTest, PlainHttpGoesThroughTheProxyButLoopbackDoesNot) {
  FakeServer proxy;
  FakeServer direct;
  proxy.On("GET", "/v1/x", Answer::JSON(200, R"({"via":"proxy"})"));
  direct.On("GET", "/v1/x", Answer::JSON(200, R"({"via":"direct"})"));
  ScopedEnv http("HTTP_PROXY", proxy.URL());
  // An inherited exclusion that matches the host would send the request past the proxy.
  ScopedEnv none("NO_PROXY", std::nullopt);
  Context context;

  auto proxied = TestClient("http://api.tarvane.test")->Do(context, "GET", "/v1/x?a=1");
  ASSERT_TRUE(proxied) << proxied.error().Text();
  EXPECT_EQ(Str(proxied->body, "via"), "proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "http://api.tarvane.test/v1/x?a=1");

  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto local = TestClient(direct.URL(host))->Do(context, "GET", "/v1/x");
    ASSERT_TRUE(local);
    EXPECT_EQ(Str(local->body, "via"), "direct");
  }
  // HTTP_PROXY was still set during the loopback calls, so an unchanged count shows they went
  // direct.
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST(ProxyTest, ATunnelRequestCarriesNoCustomHeaders) {
  FakeServer proxy;
  // Refusing the tunnel ends the call before TLS starts, so the CONNECT is the one request to
  // inspect.
  proxy.On("CONNECT", "api.tarvane.test:443", Answer::JSON(403, ""));
  ScopedEnv https("HTTPS_PROXY", proxy.URL());
  ScopedEnv none("NO_PROXY", std::nullopt);
  Context context;
  std::string text = FailureText(
      TestClient("https://api.tarvane.test")->Do(context, "GET", "/v1/x", {{"X-Custom", "c"}}));
  EXPECT_THAT(text, ::testing::StartsWith("Get \"https://api.tarvane.test/v1/x\": "));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const auto connect = proxy.Requests()[0];
  EXPECT_EQ(connect.method, "CONNECT");
  // The proxy itself reads the CONNECT, so headers meant for the API host must stay out of it.
  EXPECT_FALSE(connect.HasHeader("X-Api-Key"));
  EXPECT_FALSE(connect.HasHeader("X-Custom"));
  EXPECT_FALSE(connect.HasHeader("Accept"));
}

}  // namespace
}  // namespace tarvaneapi
