/*
 * Checks how loadConfig combines the JSON file, the environment and the default address, and where
 * configPath looks for that file. The fixture moves the configuration directory into a temporary
 * one, and the tests write a file there, set variables and compare the whole result. Most tests
 * are tables whose cases share that directory and environment, so each loop has to replace or undo
 * what the case before it left.
 */
#include "settings.hpp"
#include "version.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "env_guard.hpp"
#include "testing/process.hpp"

namespace tarvane {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it stands outside
// the unnamed namespace.
void PrintTo(const config& c, std::ostream* os) {
  *os << "{" << c.APIURL << ", " << c.APIKey << ", " << c.Project << "}";
}

namespace {

using tarvane::testing::EnvGuard;
using tarvane::testing::TempDir;

// A private configuration directory and no TARVANE_ variables.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("XDG_CONFIG_HOME", dir.Path());
    env.Set("HOME", dir.Path());
    for (const char* name : {"TARVANE_API_URL", "TARVANE_API_KEY", "TARVANE_PROJECT"})
      env.Set(name, std::nullopt);
  }

  std::string configFile() const { return dir.Path() + "/tarvane/config.json"; }

  // Opening the stream truncates the file, so a shorter text leaves no tail of a longer one. The
  // temporary stream closes at the end of the statement, so the bytes are written out before
  // loadConfig reads them.
  void WriteConfig(const std::string& bytes) const {
    std::filesystem::create_directories(dir.Path() + "/tarvane");
    std::ofstream(configFile(), std::ios::binary) << bytes;
  }

  TempDir dir;
  EnvGuard env;
};

TEST_F(SettingsTest, LoadConfigLayersFileEnvironmentAndDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::vector<std::pair<std::string, std::string>> environment;
    config want;
  };
  const std::string def(kDefaultAPIURL);
  // Expected values are address, key, project. A non-empty variable beats the file, field by
  // field: with only the address and project set, the key stays tvk_f. An exact key wins even when
  // a folded one comes first, but a value that is no string, such as 7, is passed over for the
  // folded one.
  const Case cases[] = {
      {"nothing", std::nullopt, {}, {def, "", ""}},
      {"file only",
       R"({"apiUrl":"http://f","apiKey":"tvk_f","project":"prj-f"})",
       {},
       {"http://f", "tvk_f", "prj-f"}},
      {"environment over file",
       R"({"apiUrl":"http://f","apiKey":"tvk_f","project":"prj-f"})",
       {{"TARVANE_API_URL", "http://e"}, {"TARVANE_PROJECT", "prj-e"}},
       {"http://e", "tvk_f", "prj-e"}},
      {"empty environment keeps the file",
       R"({"apiKey":"tvk_f"})",
       {{"TARVANE_API_KEY", ""}, {"TARVANE_API_URL", ""}},
       {def, "tvk_f", ""}},
      {"environment only", std::nullopt, {{"TARVANE_API_KEY", "tvk_e"}}, {def, "tvk_e", ""}},
      {"empty address in the file", R"({"apiUrl":""})", {}, {def, "", ""}},
      {"key in capitals",
       R"({"APIKEY":"tvk_caps","Project":"prj-c"})",
       {},
       {def, "tvk_caps", "prj-c"}},
      {"exact key wins over folded",
       R"({"APIKEY":"tvk_folded","apiKey":"tvk_exact"})",
       {},
       {def, "tvk_exact", ""}},
      {"folded text when the exact value is no text",
       R"({"apiKey":7,"APIKEY":"tvk_folded"})",
       {},
       {def, "tvk_folded", ""}},
      {"values that are not texts",
       R"({"apiUrl":null,"apiKey":["tvk_x"],"project":{"id":"p"},"other":"x"})",
       {},
       {def, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a case without a file would read the one written by the case before.
    std::filesystem::remove_all(dir.Path() + "/tarvane");
    if (c.file) WriteConfig(*c.file);
    // Lives for one iteration, so a case's variables are gone before the next case, which may
    // expect an empty project.
    EnvGuard caseEnv;
    for (const auto& [name, value] : c.environment) caseEnv.Set(name, value);
    EXPECT_EQ(loadConfig(), c.want);
  }
}

TEST_F(SettingsTest, BadConfigFilesContributeNothing) {
  const std::string key = R"("apiKey":"tvk_bad")";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Most cases hold the key, so a reader that accepts part of a bad file would show tvk_bad. The
  // binary case passes its length, 5, because a C string would end at the leading NUL. The last
  // two are well-formed JSON and are refused for their depth of 200000 arrays and their size of
  // over 8 MiB.
  const Case cases[] = {
      {"malformed", "{" + key},
      {"trailing garbage", "{" + key + "} x"},
      {"binary", std::string("\0\xff\xfe{\x01", 5) + key},
      {"array", "[{" + key + "}]"},
      {"text", "\"tvk_bad\""},
      {"null", "null"},
      {"empty", ""},
      {"deeply nested",
       "{" + key + ",\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}"},
      {"huge", "{" + key + ",\"pad\":\"" + std::string(8 << 20, 'x') + "\"}"},
  };
  // Shows that a refused file does not stop the environment from being applied.
  env.Set("TARVANE_PROJECT", "prj-env");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.bytes);
    EXPECT_EQ(loadConfig(), (config{std::string(kDefaultAPIURL), "", "prj-env"}));
  }
}

TEST_F(SettingsTest, ConfigPathThatIsNoRegularFileIsIgnored) {
  std::filesystem::create_directories(configFile());  // a directory in its place
  EXPECT_EQ(loadConfig().APIKey, "");
  // The empty directory has to go first, since mkfifo fails when the name exists.
  std::filesystem::remove(configFile());
  ASSERT_EQ(::mkfifo(configFile().c_str(), 0600), 0);  // would block a plain open
  EXPECT_EQ(loadConfig().APIKey, "");
}

TEST_F(SettingsTest, ConfigPathFollowsTheConfigurationDirectory) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want;
  };
  // Without HOME the user database names the home folder, never the current directory.
  const struct passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  // Normalized because the comparison is between strings and configPath returns a normalized path.
  const std::string fromDatabase = std::filesystem::path(user->pw_dir).lexically_normal().string() +
                                   "/.config/tarvane/config.json";
  // An empty or relative XDG_CONFIG_HOME counts as unset, and an empty HOME does too. In
  // /x//y/./z/../ the double slash collapses, the dot drops out and z cancels against the two
  // dots, which leaves /x/y.
  const Case cases[] = {
      {"/x/cfg", "/h", "/x/cfg/tarvane/config.json"},
      {"", "/h", "/h/.config/tarvane/config.json"},
      {std::nullopt, "/h/", "/h/.config/tarvane/config.json"},
      {"/x//y/./z/../", "/h", "/x/y/tarvane/config.json"},
      {"rel", "/h", "/h/.config/tarvane/config.json"},
      {"./x", "/h", "/h/.config/tarvane/config.json"},
      {"rel", std::nullopt, fromDatabase},
      {std::nullopt, std::nullopt, fromDatabase},
      {"", "", fromDatabase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    env.Set("XDG_CONFIG_HOME", c.xdg);
    env.Set("HOME", c.home);
    EXPECT_EQ(configPath(), c.want);
  }
}

}  // namespace
}  // namespace tarvane
