// Building and sending a request, and decoding successful answers.
#include "client_support.hpp"

namespace tarvaneapi {
namespace {

using fake::Answer;
using fake::FakeServer;
using ::testing::ElementsAre;
using ::testing::Pair;
using testsupport::FailureText;
using testsupport::kKey;
using testsupport::TestClient;

TEST(DoTest, MissingKeyFailsBeforeAnythingElse) {
  FakeServer server;
  Context context;
  for (std::string base : {server.URL(), std::string("::not a url::")}) {
    Client client{.BaseURL = base};
    auto result = client.Do(context, "BAD METHOD", "/v1/projects");
    EXPECT_EQ(FailureText(result), "no API key: set TARVANE_API_KEY");
    EXPECT_EQ(result.error().APIError(), nullptr);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(DoTest, JoinsBaseAndPathWithoutChangingThem) {
  FakeServer server;
  Context context;
  struct Case {
    std::string base;
    std::string path;
    std::string target;
  };
  for (const Case& c :
       {Case{server.URL() + "///", "/v1/projects", "/v1/projects"},
        Case{server.URL() + "/api/", "/v1/x?pageSize=200", "/api/v1/x?pageSize=200"},
        Case{server.URL() + "/api", "v1", "/apiv1"},
        Case{server.URL(), "/v1/a/../b/./c%2Fd", "/v1/a/../b/./c%2Fd"}}) {
    TestClient client(c.base);
    auto result = client->Do(context, "GET", c.path);
    ASSERT_TRUE(result) << c.path << ": " << result.error().Text();
    EXPECT_EQ(server.Requests().back().target, c.target);
  }
}

TEST(DoTest, SendsBuiltInHeadersThatExtraHeadersReplace) {
  FakeServer server;
  Context context;
  TestClient client(server.URL());
  client.client.UserAgent = "tarvane-cli/0.1.407";
  ASSERT_TRUE(client->Do(context, "POST", "/a", {{"Idempotency-Key", "k-1"}}, "{}"));
  ASSERT_TRUE(client->Do(context, "GET", "/b",
                         {{"accept", "text/plain"}, {"X-API-KEY", "other"}, {"If-Match", ""}}));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);

  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& header : requests[0].headers) {
    for (const char* name :
         {"X-Api-Key", "Accept", "User-Agent", "Content-Type", "Idempotency-Key"}) {
      if (header.first == name) sent.push_back(header);
    }
  }
  EXPECT_THAT(
      sent, ElementsAre(Pair("X-Api-Key", kKey), Pair("Accept", "application/json"),
                        Pair("User-Agent", "tarvane-cli/0.1.407"),
                        Pair("Content-Type", "application/json"), Pair("Idempotency-Key", "k-1")));

  std::vector<std::string> names;
  for (const auto& header : requests[1].headers) names.push_back(header.first);
  EXPECT_THAT(names, ::testing::IsSupersetOf({"accept", "X-API-KEY", "If-Match"}));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("Accept")));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("X-Api-Key")));
  EXPECT_EQ(requests[1].Header("Accept"), "text/plain");
  EXPECT_EQ(requests[1].Header("X-Api-Key"), "other");
  EXPECT_EQ(requests[1].Header("If-Match"), "");
}

TEST(DoTest, ContentTypeFollowsBodyAndExactMethod) {
  FakeServer server;
  Context context;
  TestClient client(server.URL());
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string sentMethod;
    std::optional<std::string> contentType;
  };
  const Case cases[] = {
      {"PATCH", R"({"a":1})", "PATCH", "application/merge-patch+json"},
      {"patch", R"({"a":1})", "patch", "application/json"},
      {"PATCH", std::nullopt, "PATCH", std::nullopt},
      {"POST", "", "POST", "application/json"},
      {"POST", std::nullopt, "POST", std::nullopt},
      {"", std::nullopt, "GET", std::nullopt},
      {"DELETE", std::nullopt, "DELETE", std::nullopt},
      {"HEAD", std::nullopt, "HEAD", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> body;
    if (c.body) body = *c.body;
    ASSERT_TRUE(client->Do(context, c.method, "/v1/x", {}, body)) << c.method;
    const auto request = server.Requests().back();
    EXPECT_EQ(request.method, c.sentMethod);
    EXPECT_EQ(request.HasHeader("Content-Type"), c.contentType.has_value()) << c.method;
    if (c.contentType) {
      EXPECT_EQ(request.Header("Content-Type"), *c.contentType);
    }
    EXPECT_EQ(request.body, c.body.value_or(""));
    if (c.body && c.body->empty()) {
      EXPECT_EQ(request.Header("Content-Length"), "0");
    }
  }
}

TEST(DoTest, InvalidMethodOrUrlFailsBeforeSending) {
  FakeServer server;
  Context context;
  EXPECT_EQ(FailureText(TestClient(server.URL())->Do(context, "GE T", "/x")),
            "invalid method \"GE T\"");
  EXPECT_EQ(FailureText(TestClient(server.URL())->Do(context, "GET\n", "/x")),
            "invalid method \"GET\\n\"");
  EXPECT_EQ(FailureText(TestClient("http://127.0.0.1:port")->Do(context, "GET", "/x")),
            "parse \"http://127.0.0.1:port/x\": invalid port after host");
  EXPECT_EQ(FailureText(TestClient(server.URL())->Do(context, "GET", "/x\ty")),
            "parse \"" + server.URL() + "/x\\ty\": invalid control character in URL");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(DoTest, PathsThatLeaveTheBaseAddressAreNotSent) {
  FakeServer server;
  Context context;
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string base, path, shownBase;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1", "@127.0.0.1:" + port + "/steal", "http://127.0.0.1:1"},
      {"http://127.0.0", ".1:" + port + "/x", "http://127.0.0"},
      {"http://127.0.0.1", ":" + port + "/x", "http://127.0.0.1"},
      {"http://u:pw@127.0.0/", ".1:" + port, "http://u:***@127.0.0"},
      // A base without a host takes none from the path either.
      {"http://", "//127.0.0.1:" + port + "/x", "http:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        FailureText(TestClient(c.base)->Do(context, "GET", c.path)),
        "the path \"" + c.path + "\" leads away from " + c.shownBase + ": start it with \"/\"");
  }
  EXPECT_EQ(server.Connections(), 0);
  // What stays on the base's host still goes out.
  for (const std::string path : {"/v1", "", "?a=b", "#top", "//v1"}) {
    ASSERT_TRUE(TestClient(server.URL())->Do(context, "GET", path)) << path;
  }
}

TEST(DoTest, UnsupportedAddressesFailWithTheMethodAndUrl) {
  Context context;
  EXPECT_EQ(FailureText(TestClient("ftp://files.example")->Do(context, "post", "/x")),
            "Post \"ftp://files.example/x\": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(FailureText(TestClient("http://")->Do(context, "", "/x")),
            "Get \"http:/x\": no host in request URL");
  EXPECT_THAT(FailureText(TestClient("http://127.0.0.1:1")->Do(context, "DELETE", "/x")),
              ::testing::StartsWith("Delete \"http://127.0.0.1:1/x\": "));
}

TEST(DoTest, HeaderValuesThatWouldSplitTheRequestAreRefused) {
  FakeServer server;
  Context context;
  TestClient client(server.URL());
  client.client.APIKey = std::string(kKey) + "\r\nX-Injected: 1";
  EXPECT_EQ(FailureText(client->Do(context, "GET", "/x")),
            "Get \"" + server.URL() + "/x\": invalid header field value for \"X-Api-Key\"");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(DoTest, DecodesSuccessfulAnswers) {
  FakeServer server;
  Context context;
  TestClient client(server.URL());
  const std::string invalidUtf8 = "\xff\xfe not json \xc3\x28";
  struct Case {
    std::string body;
    bool absent;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"", false, {}},
      {" \r\n\t ", false, {}},
      {"null", true, {}},
      {R"({"id":"i-1","n":2})", false, {"id", "n"}},
      {"[1,2]", false, {"body"}},
      {"\"text\"", false, {"body"}},
      {"key: value\n", false, {"body"}},
      {invalidUtf8, false, {"body"}},
  };
  for (const Case& c : cases) {
    server.On("GET", "/v1/x", Answer::JSON(200, c.body));
    auto result = client->Do(context, "GET", "/v1/x");
    ASSERT_TRUE(result) << c.body;
    EXPECT_EQ(result->body.IsAbsent(), c.absent) << c.body;
    std::vector<std::string> keys;
    for (const auto& entry : result->body.Entries()) keys.emplace_back(entry.first);
    EXPECT_EQ(keys, c.keys) << c.body;
    if (c.keys == std::vector<std::string>{"body"}) {
      EXPECT_EQ(result->body.Get("body").AsText(), c.body);  // not trimmed, bytes unchanged
    }
  }
}

// A listing page of about `size` bytes whose items hold escapes and nested containers.
std::string Page(std::size_t size, const std::string& token) {
  std::string text = R"({"items":[)";
  for (int i = 0; text.size() < size; ++i) {
    text.append(i ? "," : "")
        .append(R"({"id":"i-)")
        .append(std::to_string(i))
        .append(R"(","note":"a\"b\u00e9","tags":[1.5,{"k":[]}]})");
  }
  text.append(R"(],"nextPageToken":")").append(token).append("\"}");
  return text;
}

// Do in two steps: the raw answer keeps the bytes as they came, and reading it gives what Do
// gives; a failure is the same failure before any reading.
TEST(FetchTest, FetchThenReadResponseIsDo) {
  FakeServer server;
  Context context;
  TestClient client(server.URL());
  const std::string bodies[] = {"",
                                " \r\n\t ",
                                "null",
                                R"({"id":"i-1","n":2})",
                                "[1,2]",
                                "\"text\"",
                                "\xff\xfe not json \xc3\x28",
                                R"({"nextPageToken":"t","n":1e400})",
                                Page(1000, "p1"),
                                Page(9 << 20, "p\\2")};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 40));
    Answer answer = Answer::JSON(200, body);
    answer.headers = {{"X-Page", "1"}};
    answer.gzip = true;
    server.On("GET", "/v1/x", answer);
    auto done = client->Do(context, "GET", "/v1/x");
    auto fetched = client->Fetch(context, "GET", "/v1/x");
    ASSERT_TRUE(done);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->Body(), body);
    EXPECT_EQ(fetched->Header().Get("x-page"), "1");
    Response read = ReadResponse(std::move(*fetched));
    EXPECT_EQ(read.body.IsAbsent(), done->body.IsAbsent());
    EXPECT_TRUE(read.body == done->body);
    EXPECT_EQ(read.header.Get("X-Page"), "1");
  }

  server.On("GET", "/v1/gone",
            Answer::JSON(404, R"({"status":404,"code":"not_found","detail":"no x"})"));
  auto done = client->Do(context, "GET", "/v1/gone");
  auto fetched = client->Fetch(context, "GET", "/v1/gone");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().Text(), FailureText(done));
  ASSERT_NE(fetched.error().APIError(), nullptr);
  EXPECT_EQ(fetched.error().APIError()->Code, "not_found");
  EXPECT_EQ(client->Fetch(context, "BAD METHOD", "/v1/x").error().Text(),
            FailureText(client->Do(context, "BAD METHOD", "/v1/x")));
}

TEST(DoTest, ReturnsTheAnswerHeadersWithEveryValue) {
  FakeServer server;
  Context context;
  Answer answer = Answer::JSON(201, "{}");
  answer.headers = {{"ETag", "\"v1\""}, {"Set-Thing", "a"}, {"set-thing", "b"}};
  server.On("POST", "/v1/x", answer);
  auto result = TestClient(server.URL())->Do(context, "POST", "/v1/x", {}, "{}");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->header.Get("etag"), "\"v1\"");
  EXPECT_THAT(result->header.Values("SET-THING"), ElementsAre("a", "b"));
  EXPECT_EQ(result->header.Get("X-Missing"), "");
}

TEST(DoTest, ANotFollowedRedirectIsAnAnswer) {
  FakeServer server;
  Context context;
  server.On("GET", "/v1/x", Answer::JSON(302, R"({"moved":true})"));
  Answer emptyLocation = Answer::Redirect(307, "");
  emptyLocation.body = R"({"moved":false})";
  server.On("GET", "/v1/y", Answer::JSON(304, ""));
  server.On("GET", "/v1/z", emptyLocation);
  auto moved = TestClient(server.URL())->Do(context, "GET", "/v1/x");
  ASSERT_TRUE(moved);
  EXPECT_EQ(Str(moved->body, "moved"), "true");
  auto same = TestClient(server.URL())->Do(context, "GET", "/v1/y");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->body.empty());
  auto nowhere = TestClient(server.URL())->Do(context, "GET", "/v1/z");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(Str(nowhere->body, "moved"), "false");
}

}  // namespace
}  // namespace tarvaneapi
