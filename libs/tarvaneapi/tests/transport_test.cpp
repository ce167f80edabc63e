// Redirects: which method and body the next request carries, where the key may go, and the
// limit of ten requests.
#include "client_support.hpp"

namespace tarvaneapi {
namespace {

using fake::Answer;
using fake::FakeServer;
using fake::ServerOptions;
using testsupport::FailureText;
using testsupport::kKey;
using testsupport::TestClient;

struct MethodCase {
  int status;
  std::string method;
  std::string nextMethod;
  bool keepsBody;
};

TEST(RedirectTest, ChoosesTheNextMethodAndBody) {
  const MethodCase cases[] = {
      {301, "POST", "GET", false},     {302, "PATCH", "GET", false}, {303, "PUT", "GET", false},
      {302, "HEAD", "HEAD", false},    {307, "POST", "POST", true},  {308, "PATCH", "PATCH", true},
      {307, "delete", "delete", true},
  };
  for (const MethodCase& c : cases) {
    FakeServer server;
    server.Handle([](const fake::Request&) { return Answer::JSON(200, R"({"done":true})"); });
    server.On(c.method, "/from", Answer::Redirect(c.status, "/to?x=1"));
    Context context;
    std::string_view body = R"({"name":"n"})";
    auto result = TestClient(server.URL())->Do(context, c.method, "/from", {}, body);
    ASSERT_TRUE(result) << c.status << " " << c.method << ": " << result.error().Text();
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& next = requests[1];
    EXPECT_EQ(next.method, c.nextMethod) << c.status << " " << c.method;
    EXPECT_EQ(next.target, "/to?x=1");
    EXPECT_EQ(next.Header("X-Api-Key"), kKey);
    if (c.keepsBody) {
      EXPECT_EQ(next.body, body);
      EXPECT_EQ(next.Header("Content-Type"), requests[0].Header("Content-Type"));
    } else {
      EXPECT_EQ(next.body, "");
      EXPECT_FALSE(next.HasHeader("Content-Type")) << c.status << " " << c.method;
    }
  }
}

// Each hop names the next one: "host/port" pairs, last one answering.
TEST(RedirectTest, KeyGoesOnlyToTheSameHostOrItsSubdomains) {
  FakeServer server;
  const std::string port = std::to_string(server.Port());
  auto at = [&](std::string host, std::string path) {
    return "http://" + host + ":" + port + path;
  };
  server.On("GET", "/1", Answer::Redirect(302, at("127.0.0.1", "/2")));  // same host: kept
  server.On("GET", "/2", Answer::Redirect(302, at("localhost", "/3")));  // other host: dropped
  server.On("GET", "/3", Answer::Redirect(302, at("127.0.0.1", "/4")));  // back: stays dropped
  server.On("GET", "/4", Answer::JSON(200, "{}"));
  server.On("GET", "/a", Answer::Redirect(307, at("api.localhost", "/b")));  // subdomain: kept
  server.On("GET", "/b", Answer::Redirect(307, at("localhost", "/c")));      // kept (same as first)
  server.On("GET", "/c", Answer::JSON(200, "{}"));
  Context context;
  ASSERT_TRUE(TestClient(server.URL())->Do(context, "GET", "/1"));
  ASSERT_TRUE(TestClient(server.URL("localhost"))->Do(context, "GET", "/a"));
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& request : server.Requests()) {
    seen.emplace_back(request.path, request.HasHeader("X-Api-Key"));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"/1", true},
                                                             {"/2", true},
                                                             {"/3", false},
                                                             {"/4", false},
                                                             {"/a", true},
                                                             {"/b", true},
                                                             {"/c", true}}));
}

TEST(RedirectTest, KeyNeverLeavesTlsForPlainHttp) {
  testsupport::ScopedEnv trust("SSL_CERT_FILE", FakeServer::CAFile());
  FakeServer secure(ServerOptions{.tls = true});
  FakeServer plain;
  secure.On("GET", "/v1/x", Answer::Redirect(308, plain.URL() + "/v1/x"));
  plain.On("GET", "/v1/x", Answer::JSON(200, "{}"));
  Context context;
  ASSERT_TRUE(TestClient(secure.URL())->Do(context, "GET", "/v1/x"));
  ASSERT_EQ(plain.Requests().size(), 1u);
  EXPECT_FALSE(plain.Requests()[0].HasHeader("X-Api-Key"));
  EXPECT_TRUE(secure.Requests()[0].HasHeader("X-Api-Key"));
}

TEST(RedirectTest, TenRequestsAtMost) {
  for (int redirects : {9, 10}) {
    FakeServer server;
    server.Handle([redirects](const fake::Request& request) {
      int n = std::stoi(request.path.substr(3));
      if (n > redirects) return Answer::JSON(200, R"({"hops":)" + std::to_string(n) + "}");
      return Answer::Redirect(n % 2 ? 302 : 307, "/r/" + std::to_string(n + 1));
    });
    Context context;
    auto result = TestClient(server.URL())->Do(context, "POST", "/r/1", {}, "{}");
    EXPECT_EQ(server.Requests().size(), 10u);
    if (redirects == 9) {
      ASSERT_TRUE(result);
    } else {
      EXPECT_EQ(FailureText(result),
                "Post \"" + server.URL() + "/r/11\": stopped after 10 redirects");
    }
  }
}

TEST(RedirectTest, RelativeAndSchemeRelativeLocations) {
  FakeServer server;
  FakeServer other;
  server.On("GET", "/v1/a/b", Answer::Redirect(301, "../c?q=1"));
  server.On("GET", "/v1/c",
            Answer::Redirect(301, "//localhost:" + std::to_string(other.Port()) + "/d"));
  other.On("GET", "/d", Answer::JSON(200, R"({"ok":true})"));
  Context context;
  auto result = TestClient(server.URL())->Do(context, "GET", "/v1/a/b");
  ASSERT_TRUE(result);
  EXPECT_EQ(server.Requests().back().target, "/v1/c?q=1");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("X-Api-Key"));
}

}  // namespace
}  // namespace tarvaneapi
