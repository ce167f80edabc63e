// The Windows emulator under wine, with the Windows tool against it: what a PowerShell user's CI
// job does, from the variables the emulator prints to a restart on the same state file.
// With the sanitizers, GCC 12 takes std::regex's internals for uninitialized (a false warning).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testing/process.hpp"
#include "testing/skip.hpp"
#include "testing/wine.hpp"

namespace {

using tarvane::testing::Child;
using tarvane::testing::CleanEnvironment;
using tarvane::testing::ProcessResult;
using tarvane::testing::RunProcess;
using tarvane::testing::TempDir;

const std::string kTool = TARVANE_WINDOWS_BINARY;
const std::string kEmulator = TARVANE_WINDOWS_EMULATOR_BINARY;

class WindowsEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = wine.Missing({kTool, kEmulator});
    if (!missing.empty()) TARVANE_SKIP_OR_FAIL(missing);
    state = home.Path() + "/stäte ✓.json";
  }
  void TearDown() override {
    if (emulator) {
      emulator->Signal(SIGKILL);
      emulator->Finish();
    }
  }

  std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const {
    return wine.Environment(CleanEnvironment(home.Path(), extra));
  }
  // Starts the emulator on the state file and takes the variables it prints for PowerShell.
  void Start() {
    emulator = std::make_unique<Child>(
        wine.Command(kEmulator, {"--port", "0", "--key", "tvk_wine", "--op-duration", "0",
                                 "--state", state, "--print-env", "powershell"}),
        tarvane::testing::ProcessOptions{.env = Environment()});
    api.clear();
    for (int i = 0; i < 3; ++i) {
      std::string line = emulator->ReadLine().value_or("");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\$env:(TARVANE_[A-Z_]+) = '(.*)')")))
          << line << emulator->Finish().err;
      api.push_back(m[1].str() + "=" + m[2].str());
    }
    EXPECT_TRUE(api[0].starts_with("TARVANE_API_URL=http://127.0.0.1:")) << api[0];
    EXPECT_EQ(api[1], "TARVANE_API_KEY=tvk_wine");
    EXPECT_EQ(api[2], "TARVANE_PROJECT=prj-demo");
  }
  ProcessResult Tool(const std::vector<std::string>& args) {
    return RunProcess(wine.Command(kTool, args), {.env = Environment(api)});
  }
  // The ID of the volume a "create --wait" made, from its line.
  static std::string CreatedId(const ProcessResult& r) {
    std::smatch m;
    std::regex_match(r.out, m,
                     std::regex("volume (vol-[0-9a-f]{8}): operation op-[0-9a-f]{8} "
                                "succeeded\n"));
    return m.empty() ? "" : m[1].str();
  }

  tarvane::testing::Wine wine;
  TempDir home;
  std::string state;
  std::unique_ptr<Child> emulator;
  std::vector<std::string> api;
};

TEST_F(WindowsEmulator, TourFromPowerShellVariablesToARestartOnTheStateFile) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ProcessResult r = Tool({"volumes", "create", "-d", R"({"name":"kept","size":10})", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string kept = CreatedId(r);
  ASSERT_FALSE(kept.empty()) << r.out;
  r = Tool({"volumes", "create", "-d", R"({"name":"gone"})", "--wait"});
  std::string gone = CreatedId(r);
  ASSERT_FALSE(gone.empty()) << r.out << r.err;

  r = Tool({"volumes", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(kept + " +kept +available"))) << r.out;
  r = Tool({"volumes", "update", kept, "-d", R"({"size":20})", "--wait"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Tool({"volumes", "get", kept, "-o", "json"});
  EXPECT_NE(r.out.find("\"size\": 20"), std::string::npos) << r.out << r.err;
  r = Tool({"volumes", "delete", gone, "--wait"});
  EXPECT_EQ(r.status, 0) << r.err;

  // An API error, and faults set through the control API.
  r = Tool({"volumes", "get", "vol-00000000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: 404 not_found: ")) << r.err;
  r = Tool({"api", "POST", "/_emulator/faults", "-d",
            R"([{"method":"GET","status":503,"count":1},)"
            R"({"kind":"volumes","action":"create","end":"failed","count":1}])"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tool({"volumes", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: 503 unavailable: ")) << r.err;
  r = Tool({"volumes", "create", "-d", R"({"name":"never"})", "--wait"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed: {\"code\":\"provisioning_failed\""), std::string::npos) << r.err;

  // Killed: every acknowledged change is in the state file; the next emulator serves it, and
  // a second one on the same file is refused while it runs.
  emulator->Signal(SIGKILL);
  emulator->Finish();
  ASSERT_NO_FATAL_FAILURE(Start());
  r = Tool({"volumes", "list", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"kept\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"size\": 20"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("gone"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;

  ProcessResult second = RunProcess(wine.Command(kEmulator, {"--port", "0", "--state", state}),
                                    {.env = Environment()});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "tarvane-emulator: " + state + ": in use by another tarvane-emulator\n");

  // Ctrl-C (wine's form of SIGINT) stops it cleanly.
  emulator->Signal(SIGINT);
  EXPECT_EQ(emulator->Finish().status, 0);
  emulator.reset();
}

}  // namespace
