// Runs the real tarvane-emulator process and talks to it over HTTP.
#include <httplib.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"
#include "testing/process.hpp"

namespace {

using tarvane::testing::Child;
using tarvane::testing::CleanEnvironment;
using tarvane::testing::ProcessResult;
using tarvane::testing::RunProcess;
using tarvane::testing::TempDir;
using tarvaneapi::Str;

// A running emulator with the port and key it announced.
struct Running {
  std::unique_ptr<Child> child;
  std::string host;
  int port = 0;
  std::string key;

  httplib::Headers auth() const { return {{"X-Api-Key", key}}; }
  httplib::Client client() const { return httplib::Client(host, port); }
  ProcessResult Stop() {
    child->Signal(SIGTERM);
    return child->Finish();
  }
};

// Starts the emulator on a free port; without --key it reads the generated key from the output.
Running Start(const TempDir& home, std::vector<std::string> args) {
  auto keyOption = std::ranges::find(args, "--key");
  std::string key = keyOption == args.end() ? "" : *(keyOption + 1);
  args.insert(args.begin(), {TARVANE_EMULATOR_BINARY, "--port", "0"});
  Running r{std::make_unique<Child>(
      args, tarvane::testing::ProcessOptions{.env = CleanEnvironment(home.Path())})};
  std::string line = r.child->ReadLine().value_or("");
  const std::string prefix = "listening on http://127.0.0.1:";
  EXPECT_TRUE(line.starts_with(prefix)) << line;
  if (line.starts_with(prefix)) {
    r.host = "127.0.0.1";
    r.port = std::stoi(line.substr(prefix.size()));
  }
  r.key = key.empty() ? r.child->ReadLine().value_or("") : key;
  return r;
}

TEST(EmulatorProcess, ServesWithAGeneratedKeyUntilTerminated) {
  TempDir home;
  Running emulator = Start(home, {});
  EXPECT_TRUE(emulator.key.starts_with("tvk_")) << emulator.key;
  EXPECT_GT(emulator.key.size(), 20u);

  auto client = emulator.client();
  auto listed = client.Get("/v1/projects?pageSize=200", emulator.auth());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  EXPECT_EQ(listed->get_header_value("Content-Type"), "application/json");
  auto projects = tarvaneapi::ReadObject(listed->body).value();
  EXPECT_EQ(Str(projects.Get("items").AsArray().at(0).AsObject(), "id"), "prj-demo");

  auto refused = client.Get("/v1/projects");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(Str(tarvaneapi::ReadObject(refused->body).value(), "code"), "unauthenticated");

  ProcessResult end = emulator.Stop();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out, "");
}

TEST(EmulatorProcess, RequestsTheHttpLayerRejectsGetTheErrorBody) {
  TempDir home;
  Running emulator = Start(home, {"--key", "k"});
  auto client = emulator.client();

  auto huge = client.Post("/v1/projects/prj-demo/volumes", emulator.auth(),
                          std::string(5 * 1024 * 1024, 'x'), "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_EQ(Str(tarvaneapi::ReadObject(huge->body).value(), "code"), "payload_too_large");

  httplib::Request odd;
  odd.method = "BREW";
  odd.path = "/v1/projects";
  odd.headers = emulator.auth();
  auto brewed = client.send(odd);
  ASSERT_TRUE(brewed);
  EXPECT_EQ(brewed->status, 400);
  EXPECT_EQ(Str(tarvaneapi::ReadObject(brewed->body).value(), "code"), "bad_request");

  // Still serving.
  auto after = client.Get("/v1/projects/prj-demo/operations", emulator.auth());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(emulator.Stop().status, 0);
}

TEST(EmulatorProcess, BodiesAreReadWhateverTheirContentType) {
  TempDir home;
  Running emulator = Start(home, {"--key", "k", "--op-duration", "0"});
  auto client = emulator.client();
  const std::string volumes = "/v1/projects/prj-demo/volumes";

  // A JSON body sent as a form (as command-line clients do by default), over 8 KiB.
  const std::string pad(9000, 'x');
  auto form = client.Post(volumes, emulator.auth(), R"({"name":"form","pad":")" + pad + "\"}",
                          "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  ASSERT_EQ(form->status, 200) << form->body;
  auto id = Str(tarvaneapi::ReadObject(form->body).value(), "resourceRef", "id");
  auto got = client.Get(volumes + "/" + id, emulator.auth());
  ASSERT_TRUE(got);
  EXPECT_EQ(Str(tarvaneapi::ReadObject(got->body).value(), "pad").size(), pad.size());

  // A multipart body is no JSON.
  httplib::MultipartFormDataItems parts = {{"name", "multi", "", ""}};
  auto multipart = client.Post(volumes, emulator.auth(), parts);
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 400);
  EXPECT_EQ(Str(tarvaneapi::ReadObject(multipart->body).value(), "code"), "invalid_json");

  auto longTarget = client.Get(volumes + "?pageToken=" + std::string(20000, 'a'), emulator.auth());
  ASSERT_TRUE(longTarget);
  EXPECT_EQ(longTarget->status, 414);
  EXPECT_EQ(Str(tarvaneapi::ReadObject(longTarget->body).value(), "code"), "uri_too_long");
  EXPECT_EQ(emulator.Stop().status, 0);
}

TEST(EmulatorProcess, StateFileCarriesResourcesToTheNextRun) {
  TempDir home;
  std::string state = home.Path() + "/state.json";
  std::vector<std::string> args = {"--key",   "k",   "--op-duration", "0",
                                   "--state", state, "--project",     "prj-x"};
  Running first = Start(home, args);
  auto created = first.client().Post("/v1/projects/prj-x/ssh-keys", first.auth(),
                                     R"({"name":"laptop"})", "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  auto op = tarvaneapi::ReadObject(created->body).value();
  EXPECT_EQ(Str(op, "status"), "succeeded");
  EXPECT_EQ(first.Stop().status, 0);

  Running second = Start(home, args);
  auto got = second.client().Get("/v1/projects/prj-x/ssh-keys/" + Str(op, "resourceRef", "id"),
                                 second.auth());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(Str(tarvaneapi::ReadObject(got->body).value(), "name"), "laptop");
  EXPECT_EQ(second.Stop().status, 0);
}

TEST(EmulatorProcess, BadOptionsAndUnreadableStateStopTheStart) {
  TempDir home;
  auto env = tarvane::testing::ProcessOptions{.env = CleanEnvironment(home.Path())};
  ProcessResult r = RunProcess({TARVANE_EMULATOR_BINARY, "--host", "0.0.0.0"}, env);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("loopback"), std::string::npos) << r.err;

  std::string state = home.Path() + "/broken.json";
  std::ofstream(state) << "{";
  r = RunProcess({TARVANE_EMULATOR_BINARY, "--port", "0", "--state", state}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("broken.json"), std::string::npos) << r.err;

  r = RunProcess({TARVANE_EMULATOR_BINARY, "--help"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: tarvane-emulator")) << r.out;
}

}  // namespace
