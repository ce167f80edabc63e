/*
 * Checks the paths a Session builds for a project, the headers its requests carry and the text a
 * failed request gives. The fixture aims the environment at a fake server, and each test arranges
 * globals and environment before it constructs a Session. What was sent is then read back from the
 * server's request log.
 */
#include "session.hpp"

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "testing/fake_server.hpp"
#include "testing/process.hpp"
#include "uuid_form.hpp"

namespace tarvane {
namespace {

using tarvane::testing::Answer;
using tarvane::testing::EnvGuard;
using tarvane::testing::FakeServer;
using tarvane::testing::IsCanonicalUUID4;
using tarvane::testing::TempDir;

// Settings from the environment only, aimed at the fake server.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("XDG_CONFIG_HOME", dir.Path());
    env.Set("HOME", dir.Path());
    env.Set("TARVANE_API_URL", server.URL());
    env.Set("TARVANE_API_KEY", "tvk_test");
    // Cleared so that a project set in the developer's shell cannot reach the no-project case.
    env.Set("TARVANE_PROJECT", std::nullopt);
    g.context = &context;
  }

  TempDir dir;
  EnvGuard env;
  FakeServer server;
  tarvaneapi::Context context;
  // Declared after context, so it is destroyed before the object it points to.
  globals g;
};

TEST_F(SessionTest, ProjectPathsNeedAProject) {
  const std::string noProject =
      "no project: pass --project prj-\xe2\x80\xa6 or set TARVANE_PROJECT";
  Session without(g);
  EXPECT_EQ(without.InProject("volumes"), std::unexpected(noProject));
  EXPECT_EQ(without.RequireProject(), std::unexpected(noProject));

  // The option wins over the environment; the project is escaped, the rest is not.
  env.Set("TARVANE_PROJECT", "prj-env");
  g.project = "a b/c";
  Session with(g);
  // Escaping the slash keeps "a b/c" one path segment; escaping the rest again would turn v%2F1
  // into v%252F1.
  EXPECT_EQ(with.InProject("volumes/v%2F1"), "/v1/projects/a%20b%2Fc/volumes/v%2F1");
  EXPECT_EQ(with.RequireProject(), "a b/c");
}

TEST_F(SessionTest, OnlyAPostCarriesANewIdempotencyKey) {
  server.On("POST", "/v1/x", Answer::JSON(200, "{}"));
  server.On("POST", "/v1/x", Answer::JSON(200, "{}"));
  server.On("PUT", "/v1/x", Answer::JSON(200, "{}"));
  Session session(g);
  ASSERT_TRUE(session.Request("POST", "/v1/x", {}, "{}"));
  ASSERT_TRUE(session.Request("POST", "/v1/x", {{"If-Match", "\"1\""}}, "{}"));
  ASSERT_TRUE(session.Request("PUT", "/v1/x", {}, "{}"));
  auto log = server.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(IsCanonicalUUID4(log[0].Header("Idempotency-Key")))
      << log[0].Header("Idempotency-Key");
  // Both requests come from one Session, so the key belongs to the request, not to the session.
  EXPECT_NE(log[0].Header("Idempotency-Key"), log[1].Header("Idempotency-Key"));
  EXPECT_EQ(log[1].Header("If-Match"), "\"1\"");
  EXPECT_FALSE(log[2].HasHeader("Idempotency-Key"));
}

TEST_F(SessionTest, AFailureIsTheTextTheUserReads) {
  server.On("GET", "/v1/x", Answer::JSON(404, R"({"code":"not_found","message":"no such thing"})"));
  auto answer = Session(g).Request("GET", "/v1/x");
  ASSERT_FALSE(answer);
  // Searching back from position 0 can match only there, so this tests for a prefix.
  EXPECT_EQ(answer.error().rfind("404 ", 0), 0u) << answer.error();
}

}  // namespace
}  // namespace tarvane
