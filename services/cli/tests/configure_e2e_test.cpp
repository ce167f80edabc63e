#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/process.hpp"

namespace {

using tarvane::testing::CleanEnvironment;
using tarvane::testing::ProcessResult;
using tarvane::testing::RunProcess;
using tarvane::testing::TempDir;

const std::string keyPrompt = "API key (tvk_…) [";
const std::string projectPrompt = "Default project (prj-…) [";

class ConfigureEndToEnd : public ::testing::Test {
 protected:
  std::string folder() const { return home.Path() + "/.config/tarvane"; }
  std::string file() const { return folder() + "/config.json"; }

  ProcessResult configure(const std::string& input, std::vector<std::string> extraArgs = {},
                          std::vector<std::string> env = {}) const {
    std::vector<std::string> argv = {TARVANE_BINARY, "configure"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return RunProcess(argv, {.env = CleanEnvironment(home.Path(), env), .input = input});
  }

  void writeFile(const std::string& bytes, mode_t mode) const {
    std::filesystem::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << bytes;
    ::chmod(file().c_str(), mode);
  }

  std::string fileBytes() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  static std::string record(const std::string& url, const std::string& key,
                            const std::string& project) {
    return "{\n  \"apiUrl\": \"" + url + "\",\n  \"apiKey\": \"" + key + "\",\n  \"project\": \"" +
           project + "\"\n}";
  }

  TempDir home;
};

TEST_F(ConfigureEndToEnd, SavesTheAnswersInANewPrivateFile) {
  auto r = configure("  tvk_0123456789abcdef \n\tprj-1\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, keyPrompt + "]: " + projectPrompt + "]: saved to " + file() + "\n");
  EXPECT_EQ(fileBytes(), record("https://api.tarvane.cloud", "tvk_0123456789abcdef", "prj-1"));
  EXPECT_EQ(modeOf(file()), 0600);
  EXPECT_EQ(modeOf(folder()), 0700);
  EXPECT_EQ(modeOf(home.Path() + "/.config"), 0700);
  // Nothing else was written: the key lives in that one file.
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path()))
    if (!entry.is_directory()) written.push_back(entry.path().string());
  EXPECT_EQ(written, std::vector<std::string>{file()});
}

TEST_F(ConfigureEndToEnd, EnterTwiceOrNoInputKeepsTheValuesAndAddsTheAddress) {
  for (const std::string input : {"\n\n", ""}) {
    SCOPED_TRACE(input.empty() ? "empty standard input" : "enter twice");
    writeFile(R"({"APIKEY":"tvk_0123456789abcdef","project":"prj-7"})", 0644);
    auto r = configure(input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              keyPrompt + "tvk_01234567…]: " + projectPrompt + "prj-7]: saved to " + file() + "\n");
    EXPECT_EQ(fileBytes(), record("https://api.tarvane.cloud", "tvk_0123456789abcdef", "prj-7"));
    // Group and others lose their access to the key.
    EXPECT_EQ(modeOf(file()), 0600);
  }
}

TEST_F(ConfigureEndToEnd, StartsFromTheEnvironmentAndIgnoresTheGlobalOptions) {
  writeFile(record("http://file.example", "tvk_file", "prj-file"), 0600);
  auto r = configure("\n", {"--api-url", "http://option.example", "-p", "prj-option", "-o", "json"},
                     {"TARVANE_API_KEY=tvk_from_environment", "TARVANE_PROJECT=prj-env"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            keyPrompt + "tvk_from_env…]: " + projectPrompt + "prj-env]: saved to " + file() + "\n");
  EXPECT_EQ(fileBytes(), record("http://file.example", "tvk_from_environment", "prj-env"));
}

TEST_F(ConfigureEndToEnd, RefusesArguments) {
  writeFile("old", 0600);
  auto r = configure("tvk_x\n", {"now"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown command \"now\" for \"tarvane configure\"\n");
  EXPECT_EQ(fileBytes(), "old");
}

TEST_F(ConfigureEndToEnd, FailureToCreateTheFolderIsReported) {
  std::filesystem::create_directories(home.Path() + "/.config");
  std::ofstream(folder()) << "a file where the folder should be";
  auto r = configure("\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: mkdir " + folder() + ": not a directory\n");
}

}  // namespace
