#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"
#include "testing/fake_server.hpp"
#include "tool_run.hpp"
#include "uuid_form.hpp"

namespace {

using tarvane::testing::Answer;
using tarvane::testing::Child;
using tarvane::testing::FakeServer;
using tarvane::testing::ProcessResult;
using tarvane::testing::Request;
using tarvane::testing::ToolRun;

const std::string kSecretKey = "tvk_secret_0123456789";

class APIEndToEnd : public ::testing::Test {
 protected:
  // Runs `tarvane api ...` with the given environment entries besides the clean ones.
  ProcessResult RunWith(std::vector<std::string> env, std::vector<std::string> args,
                        std::string input = "") {
    args.insert(args.begin(), "api");
    auto r = tool.Run(args, {.env = env, .input = input});
    // The key goes to the API only.
    EXPECT_EQ(r.out.find(kSecretKey), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kSecretKey), std::string::npos) << r.err;
    return r;
  }
  ProcessResult Run(std::vector<std::string> args, std::string input = "") {
    return RunWith(DefaultEnv(), std::move(args), std::move(input));
  }
  std::vector<std::string> DefaultEnv() const {
    return {"TARVANE_API_KEY=" + kSecretKey, "TARVANE_API_URL=" + server.URL()};
  }

  void WriteConfig(const std::string& bytes) const {
    std::filesystem::create_directories(tool.Home() + "/.config/tarvane");
    std::ofstream(tool.Home() + "/.config/tarvane/config.json") << bytes;
  }

  Request OnlyRequest() const {
    auto log = server.Requests();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? Request{} : log.back();
  }

  ToolRun tool;
  FakeServer server;
};

TEST_F(APIEndToEnd, SendsTheUpperCasedMethodWithTheToolsHeaders) {
  struct Case {
    std::string word, method;
  };
  for (const auto& c : {Case{"get", "GET"}, Case{"Post", "POST"}, Case{"PUT", "PUT"},
                        Case{"patch", "PATCH"}, Case{"delete", "DELETE"}}) {
    SCOPED_TRACE(c.word);
    FakeServer fresh;
    fresh.On(c.method, "/v1/things", Answer::JSON(200, R"({"b":"<&>","a":[1,2.5]})"));
    auto r = RunWith({"TARVANE_API_KEY=" + kSecretKey, "TARVANE_API_URL=" + fresh.URL()},
                     {c.word, "/v1/things?pageSize=2&q=a%20b", "-o", "yaml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\n  \"a\": [\n    1,\n    2.5\n  ],\n  \"b\": \"\\u003c\\u0026\\u003e\"\n}\n");
    auto log = fresh.Requests();
    ASSERT_EQ(log.size(), 1u);
    const Request& q = log[0];
    EXPECT_EQ(q.method, c.method);
    EXPECT_EQ(q.target, "/v1/things?pageSize=2&q=a%20b");
    EXPECT_EQ(q.Header("X-Api-Key"), kSecretKey);
    EXPECT_EQ(q.Header("User-Agent"), "tarvane-cli/0.1.407");
    EXPECT_EQ(q.Header("Accept"), "application/json");
    EXPECT_FALSE(q.HasHeader("Content-Type"));
    EXPECT_EQ(q.body, "");
    if (c.method == "POST") {
      EXPECT_TRUE(tarvane::testing::IsCanonicalUUID4(q.Header("Idempotency-Key")))
          << q.Header("Idempotency-Key");
    } else {
      EXPECT_FALSE(q.HasHeader("Idempotency-Key"));
    }
  }
}

TEST_F(APIEndToEnd, SendsTheBodyBytesUnchanged) {
  const std::string file = tool.Home() + "/body.json";
  std::ofstream(file, std::ios::binary) << "  {\"from\": \"file\"}\n";
  struct Case {
    std::vector<std::string> args;
    std::string input, body, contentType;
  };
  const Case cases[] = {
      {{"post", "/v1/volumes", "-d", R"({"size":10})"}, "", R"({"size":10})", "application/json"},
      {{"PUT", "/v1/volumes", "--data= [1, 2] "}, "", " [1, 2] ", "application/json"},
      {{"patch", "/v1/volumes", "-d", "{}"}, "", "{}", "application/merge-patch+json"},
      {{"put", "/v1/volumes", "-f", file}, "", "  {\"from\": \"file\"}\n", "application/json"},
      {{"put", "/v1/volumes", "-f", file, "-d", "{\"d\":1}"},
       "",
       "  {\"from\": \"file\"}\n",
       "application/json"},
      {{"post", "/v1/volumes", "--file", "-"},
       "{\"in\":\"stdin\"}\n",
       "{\"in\":\"stdin\"}\n",
       "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    FakeServer fresh;
    auto env =
        std::vector<std::string>{"TARVANE_API_KEY=" + kSecretKey, "TARVANE_API_URL=" + fresh.URL()};
    auto r = RunWith(env, c.args, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{}\n");
    auto log = fresh.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, c.body);
    EXPECT_EQ(log[0].Header("Content-Type"), c.contentType);
  }
}

TEST_F(APIEndToEnd, BadBodiesFailBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string input, err;
  };
  const std::string missing = tool.Home() + "/missing.json";
  const Case cases[] = {
      {{"post", "/v1/x", "-d", "not json"}, "", "Error: the request body is not valid JSON\n"},
      {{"post", "/v1/x", "-f", "-"}, "", "Error: the request body is not valid JSON\n"},
      {{"post", "/v1/x", "-f", "-", "-d", "{}"},
       "{\"a\":",
       "Error: the request body is not valid JSON\n"},
      {{"post", "/v1/x", "-f", missing},
       "",
       "Error: open " + missing + ": no such file or directory\n"},
      {{"post", "/v1/x"}, "", ""},  // no body at all is fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = Run(c.args, c.input);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    if (!c.err.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
  // Only the last command reached the server.
  auto log = server.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].HasHeader("Idempotency-Key"));
  EXPECT_FALSE(log[0].HasHeader("Content-Type"));
}

TEST_F(APIEndToEnd, LayersFileEnvironmentAndOptions) {
  const std::string url = server.URL();
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> env, options;
    std::string target, key;
  };
  const Case cases[] = {
      {"file with the key in capitals",
       R"({"apiUrl":")" + url + R"(/file","APIKEY":"tvk_file"})",
       {},
       {},
       "/file/v1/x",
       "tvk_file"},
      {"environment over file",
       R"({"apiUrl":")" + url + R"(/file","apiKey":"tvk_file"})",
       {"TARVANE_API_URL=" + url + "/env", "TARVANE_API_KEY=tvk_env"},
       {},
       "/env/v1/x",
       "tvk_env"},
      {"empty key in the environment",
       R"({"apiUrl":")" + url + R"(/file","apiKey":"tvk_file"})",
       {"TARVANE_API_KEY="},
       {},
       "/file/v1/x",
       "tvk_file"},
      {"option over both, trailing slash",
       R"({"apiUrl":")" + url + R"(/file","apiKey":"tvk_file"})",
       {"TARVANE_API_URL=" + url + "/env"},
       {"--api-url", url + "/opt/", "--project", "prj-ignored"},
       "/opt/v1/x",
       "tvk_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.file);
    std::vector<std::string> args = {"GET", "/v1/x"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto before = server.Requests().size();
    auto r = RunWith(c.env, args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto log = server.Requests();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().target, c.target);
    EXPECT_EQ(log.back().Header("X-Api-Key"), c.key);
  }
}

TEST_F(APIEndToEnd, MissingKeyAndAPIErrorsEndWithOneReport) {
  auto r = RunWith({"TARVANE_API_URL=" + server.URL()}, {"get", "/v1/x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: no API key: set TARVANE_API_KEY\n");
  EXPECT_TRUE(server.Requests().empty());

  server.On(
      "GET", "/v1/gone",
      Answer::JSON(404, R"({"code":"not_found","detail":"no such thing","requestId":"r-1"})"));
  r = Run({"get", "/v1/gone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: 404 not_found: no such thing\n  requestId: r-1\n");

  r = Run({"get"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: accepts 2 arg(s), received 1\n");
}

// Answers of several MiB take the same road as small ones: the same document whether the
// server announces the length or sends compressed chunks, and the "body" fallback, bytes
// unchanged, for text and for JSON that cannot be read.
TEST_F(APIEndToEnd, PrintsLargeAnswersWholeWithOrWithoutAnnouncedLength) {
  std::string listing = R"({"items":[)";
  for (int i = 0; listing.size() < (6u << 20); ++i) {
    if (i > 0) listing += ',';
    // Keys out of order and one repeated: printed in order, the last one kept.
    listing += R"({"id":"i-)" + std::to_string(i) + R"(","note":"línea\n<ü> 🚀","size":)" +
               std::to_string(i * 0.25) + R"(,"tags":["a",null,true],"labels":{},"id":"x"})";
  }
  listing += R"(],"nextPageToken":"end"})";
  std::string text(5u << 20, 'y');
  text.front() = '[';
  // Well-formed, but its last number is beyond the largest double: not read, so kept as text.
  std::string overflow = listing.substr(0, listing.size() - 1) + R"(,"n":1e400})";

  struct Case {
    const char* name;
    std::string body;
    bool gzip;
    tarvaneapi::Value printed;
  };
  auto wrap = [](const std::string& body) {
    tarvaneapi::Object wrapped;
    wrapped.Set("body", body);
    return tarvaneapi::Value(wrapped);
  };
  const Case cases[] = {
      {"JSON with a length", listing, false, *tarvaneapi::ReadValue(listing)},
      {"JSON in gzip chunks", listing, true, *tarvaneapi::ReadValue(listing)},
      {"text with a length", text, false, wrap(text)},
      {"a number beyond range", overflow, false, wrap(overflow)},
      {"JSON cut short", listing.substr(0, listing.size() - 1), false,
       wrap(listing.substr(0, listing.size() - 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = Answer::JSON(200, c.body);
    answer.gzip = c.gzip;
    server.On("GET", "/v1/big", answer);
    auto r = Run({"get", "/v1/big"});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_TRUE(r.out == tarvaneapi::DocumentJSON(c.printed)) << r.out.substr(0, 200);
  }
}

TEST_F(APIEndToEnd, TimeoutLimitsEachRequestUnlessZeroOrNegative) {
  Answer slow = Answer::JSON(200, R"({"late":true})");
  slow.delay = std::chrono::milliseconds(1500);
  server.On("GET", "/v1/slow", slow);
  auto limited = Run({"get", "/v1/slow", "--timeout", "300ms"});
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, "Error: Get \"" + server.URL() +
                             "/v1/slow\": context deadline exceeded (Client.Timeout exceeded "
                             "while awaiting headers)\n");
  for (const char* none : {"0s", "-1s"}) {
    SCOPED_TRACE(none);
    auto r = Run({"get", "/v1/slow", "--timeout", none});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"late\": true\n}\n");
  }
}

TEST_F(APIEndToEnd, InterruptEndsTheRequestInFlight) {
  Answer slow = Answer::JSON(200, "{}");
  slow.delay = std::chrono::milliseconds(5000);
  server.On("GET", "/v1/slow", slow);
  auto started = tool.Start({"api", "get", "/v1/slow"}, {.env = DefaultEnv()});
  Child& child = *started;
  // Interrupt once the request has reached the server.
  for (int i = 0; i < 1000 && server.Requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.Requests().size(), 1u);
  child.Signal(SIGINT);
  child.Signal(SIGINT);  // a second interrupt changes nothing
  auto r = child.Finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Get \"" + server.URL() + "/v1/slow\": interrupt signal received\n");
}

TEST_F(APIEndToEnd, PathsThatWouldLeaveTheAddressSendNothing) {
  // Each path would, appended as it is, carry the key to `server`.
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string address, path, shownAddress;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1", "@127.0.0.1:" + port + "/steal", "http://127.0.0.1:1"},
      {"http://127.0.0", ".1:" + port + "/v1/x", "http://127.0.0"},
      {"http://127.0.0.1/", ":" + port + "/v1/x", "http://127.0.0.1"},
      {"http://user:s3cret@127.0.0", ".1:" + port, "http://user:***@127.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Run({"GET", c.path, "--api-url", c.address});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: the path \"" + c.path + "\" leads away from " + c.shownAddress +
                         ": start it with \"/\"\n");
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(APIEndToEnd, PasswordsInAddressesAreNotPrinted) {
  // The request itself still carries the password.
  std::string withPassword = server.URL();
  withPassword.insert(withPassword.find("//") + 2, "user:s3cret@");
  ASSERT_EQ(Run({"GET", "/v1/x", "--api-url", withPassword}).status, 0);
  EXPECT_EQ(OnlyRequest().Header("Authorization"), "Basic dXNlcjpzM2NyZXQ=");  // user:s3cret

  server.On("GET", "/v1/moved", Answer::Redirect(302, "http://user:s3cret@127.0.0.1:1/v1/next"));
  struct Case {
    std::string address, path, err;
  };
  const Case cases[] = {
      {"http://user:s3cret@127.0.0.1:1", "/v1/x",
       "Error: Get \"http://user:***@127.0.0.1:1/v1/x\": "},
      {"http://user:s3cret@127.0.0.1:port", "/v1/x",
       "Error: parse \"http://user:***@127.0.0.1:port/v1/x\": invalid port after host\n"},
      {server.URL(), "/v1/moved", "Error: Get \"http://user:***@127.0.0.1:1/v1/next\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + c.path);
    auto r = Run({"GET", c.path, "--api-url", c.address});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
}

TEST_F(APIEndToEnd, WritesNoFile) {
  ASSERT_EQ(Run({"post", "/v1/x", "-d", "{}"}).status, 0);
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(tool.Home()), {}), 0);
}

}  // namespace
