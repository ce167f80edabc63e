// The real tool against the real emulator under fault rules: each failure that the tool's
// users must handle in their scripts, as they see it (the error line and the exit status).
// With the sanitizers, GCC 12 takes std::regex's internals for uninitialized (a false warning).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/process.hpp"
#include "testing/skip.hpp"

namespace {

using tarvane::testing::Child;
using tarvane::testing::CleanEnvironment;
using tarvane::testing::ProcessResult;
using tarvane::testing::RunProcess;
using tarvane::testing::TempDir;

class EmulatorUnderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator = std::make_unique<Child>(
        std::vector<std::string>{TARVANE_EMULATOR_BINARY, "--port", "0", "--key", "tvk_ci",
                                 "--op-duration", "0", "--print-env", "sh"},
        tarvane::testing::ProcessOptions{.env = CleanEnvironment(home.Path())});
    for (int i = 0; i < 3; ++i) {
      std::string line = emulator->ReadLine().value_or("");
      std::smatch m;
      if (std::regex_match(line, m, std::regex("export (TARVANE_[A-Z_]+)='(.*)'")))
        env.push_back(m[1].str() + "=" + m[2].str());
    }
    ASSERT_EQ(env.size(), 3u);
  }
  void TearDown() override {
    emulator->Signal(SIGTERM);
    EXPECT_EQ(emulator->Finish().status, 0);
  }

  ProcessResult Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TARVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {.env = CleanEnvironment(home.Path(), env)});
  }
  // Adds a fault rule through the control API, with the tool itself.
  void Fault(const std::string& rule) {
    ProcessResult r = Tool({"api", "POST", "/_emulator/faults", "-d", rule});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  TempDir home;
  std::unique_ptr<Child> emulator;
  std::vector<std::string> env;
};

TEST_F(EmulatorUnderFaults, EveryFailureAScriptMustHandle) {
  const std::string requestId = "\n  requestId: req-[0-9a-f]{16}\n";
  struct Case {
    std::string rule;
    std::vector<std::string> args;
    std::string error;  // a pattern of the whole standard error
  } cases[] = {
      {R"({"status":403,"count":1})",
       {"volumes", "list"},
       "Error: 403 permission_denied: the emulator answers 403 .*" + requestId},
      {R"({"method":"GET","path":"/v1/projects/*/volumes/*","status":404,"count":1})",
       {"volumes", "get", "vol-00000000"},
       "Error: 404 not_found: .*" + requestId},
      {R"({"method":"POST","status":409,"count":1})",
       {"volumes", "create", "-d", R"({"name":"x"})"},
       "Error: 409 conflict: .*" + requestId},
      {R"({"status":429,"retryAfter":3,"count":1})",
       {"volumes", "list"},
       "Error: 429 rate_limited: .*retry after 3 seconds" + requestId},
      {R"({"status":500,"count":1})", {"volumes", "list"}, "Error: 500 internal: .*" + requestId},
      {R"({"status":503,"count":1})",
       {"volumes", "list"},
       "Error: 503 unavailable: .*" + requestId},
      {R"({"delay":"3s","count":1})",
       {"--timeout", "500ms", "volumes", "list"},
       "Error: Get \"http://127.0.0.1:[0-9]+/v1/projects/prj-demo/volumes\\?pageSize=200\": "
       "context deadline "
       "exceeded \\(Client.Timeout exceeded while awaiting headers\\)\n"},
      {R"({"drop":true,"count":1})", {"volumes", "list"}, "Error: unexpected EOF\n"},
      {R"({"kind":"volumes","action":"create","end":"failed","count":1})",
       {"volumes", "create", "-d", R"({"name":"x"})", "--wait"},
       "operation op-[0-9a-f]{8}: failed 100%\nError: operation op-[0-9a-f]{8} failed: "
       "\\{\"code\":\"provisioning_failed\",\"message\":\"the volume could not be created\"\\}\n"},
      {R"({"kind":"*","action":"create","end":"cancelled","count":1})",
       {"vpcs", "create", "-d", R"({"name":"x"})", "--wait"},
       "operation op-[0-9a-f]{8}: cancelled 100%\nError: operation op-[0-9a-f]{8} cancelled: "
       "\\{\"code\":\"cancelled\",\"message\":\"the operation was cancelled\"\\}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Fault(c.rule);
    ProcessResult r = Tool(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.error))) << r.err;
    // Each rule was used up by its one request: the next one goes through.
    ProcessResult next = Tool({"volumes", "list"});
    EXPECT_EQ(next.status, 0) << next.err;
  }
}

// The manual page's recipes for CI jobs, run as written: each starts the emulator and the tool
// works; and when the emulator cannot start, the recipe ends at once with its error.
class EmulatorManual : public ::testing::Test {
 protected:
  // The text of the first example after the section `title`, as the shell reads it.
  static std::string Recipe(const std::string& title) {
    std::ifstream manual(TARVANE_EMULATOR_MANUAL);
    std::stringstream text;
    text << manual.rdbuf();
    std::string page = text.str();
    auto section = page.find(".SS " + title + "\n");
    EXPECT_NE(section, std::string::npos) << title;
    if (section == std::string::npos) return "";
    auto begin = page.find(".nf\n", section) + 4;
    std::string recipe = page.substr(begin, page.find(".fi\n", begin) - begin);
    for (auto [from, to] : {std::pair<std::string, std::string>{"\\-", "-"},
                            {"\\(aq", "'"},
                            {"\\(ga", "`"},
                            {"\\e", "\\"},
                            {"\\&", ""}})
      for (auto at = recipe.find(from); at != std::string::npos; at = recipe.find(from, at))
        recipe.replace(at, from.size(), to);
    return recipe;
  }

  // Runs the shell's command line with the built programs on PATH, or with `first` before them.
  ProcessResult Run(const std::vector<std::string>& command, const std::string& first = "") {
    std::string path = std::filesystem::path(TARVANE_BINARY).parent_path().string() + ":" +
                       std::filesystem::path(TARVANE_EMULATOR_BINARY).parent_path().string() +
                       ":/usr/bin:/bin";
    std::vector<std::string> env = CleanEnvironment(home.Path());
    std::erase_if(env, [](const std::string& e) { return e.starts_with("PATH="); });
    env.push_back("PATH=" + (first.empty() ? path : first + ":" + path));
    return RunProcess(command, {.env = env, .cwd = home.Path()});
  }

  // A folder with an emulator that exits at once, as on a start-up error.
  std::string BrokenEmulator() {
    std::filesystem::create_directory(home.Path() + "/broken");
    std::string fake = home.Path() + "/broken/tarvane-emulator";
    std::ofstream(fake) << "#!/bin/sh\necho 'tarvane-emulator: cannot listen' >&2\nexit 1\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    return home.Path() + "/broken";
  }

  TempDir home;
};

TEST_F(EmulatorManual, TheCiRecipeRunsAndStopsWhenTheEmulatorCannotStart) {
  std::string recipe = Recipe("In a CI job");
  std::vector<std::string> command = {"/bin/sh", "-c", recipe + "tarvane volumes list\n"};
  ProcessResult r = Run(command);
  EXPECT_EQ(r.status, 0) << recipe << r.err;
  EXPECT_NE(r.out.find("ci-1"), std::string::npos) << r.out;

  r = Run(command, BrokenEmulator());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvane-emulator: cannot listen\n");
}

TEST_F(EmulatorManual, ThePowerShellCiRecipeRunsAndStopsWhenTheEmulatorCannotStart) {
  std::string pwsh = tarvane::testing::PwshPath();
  if (pwsh.empty())
    TARVANE_SKIP_OR_FAIL("no pwsh on PATH or in ~/.dotnet/tools, and TARVANE_PWSH is not set");
  std::string recipe = Recipe("In a CI job, in PowerShell");
  std::ofstream(home.Path() + "/ci.ps1") << recipe;
  std::vector<std::string> command = {pwsh, "-NoProfile", "-NonInteractive", "-File", "ci.ps1"};
  ProcessResult r = Run(command);
  EXPECT_EQ(r.status, 0) << recipe << r.err;
  EXPECT_EQ(r.out, "ID  NAME  STATUS  CREATED\n") << r.err;

  r = Run(command, BrokenEmulator());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvane-emulator: cannot listen\n");
}

}  // namespace
