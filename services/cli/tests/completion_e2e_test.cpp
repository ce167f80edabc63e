// The completion request through the built program: exact standard output, standard error,
// exit status, and the diagnostics file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace {

using tarvane::testing::ToolRun;

// Runs the built program as a separate process and compares everything it leaves behind: output,
// error text, exit status and a log file on disk. Both tests go through ToolRun, which takes the
// words after the program's name plus extra environment entries. The first test uses a new ToolRun
// per case; the second keeps one, because its two runs must meet in the same home directory. This
// helper then reads that file back byte for byte.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CompletionEndToEnd, AnswersOnStandardOutputWithTheDiagnosticOnStandardError) {
  // Each answer ends in a directive number, and standard error spells it out: ":4" goes with this
  // line, ":0" with the one below.
  const std::string noFile = "Completion ended with directive: no-file-completion\n";
  const std::string fallback = "Completion ended with directive: default\n";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
    std::string err;
  } cases[] = {
      {{"__complete", "instances", ""},
       {},
       "create\tCreate one of instances from a JSON body (as in the API)\n"
       "delete\tDelete one of instances\nget\tShow one of instances\nlist\tList instances\n"
       "update\tChange one of instances with a JSON merge patch\n:4\n",
       noFile},
      {{"__complete", "instances", "list", "--"},
       {},
       "--api-url\tAPI address (default https://api.tarvane.cloud)\n"
       "--output\toutput: table or json\n--project\tproject ID (prj-…)\n"
       "--timeout\ttimeout of one request\n--all\tfollow every page\n--help\thelp for list\n:4\n",
       noFile},
      {{"__completeNoDesc", "ku"}, {}, "kubernetes-clusters\n:4\n", noFile},
      {{"__complete", "ku"},
       {"TARVANE_COMPLETION_DESCRIPTIONS=false"},
       "kubernetes-clusters\n:4\n",
       noFile},
      {{"__complete", "--output", ""}, {}, ":0\n", fallback},
      {{"__complete", "bogus", ""},
       {},
       ":0\n",
       "[Debug] [Error] unable to find a command for arguments: [bogus]\n" + fallback},
  };
  for (const auto& c : cases) {
    auto r = ToolRun().Run(c.args, {.env = c.env});
    // The label is the word after the request name, so every case needs at least two arguments.
    EXPECT_EQ(r.status, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

TEST(CompletionEndToEnd, AppendsFailuresToTheDiagnosticsFile) {
  ToolRun tool;
  const std::string file = tool.Home() + "/completion.log";
  // Two runs tell appending from truncating: a file opened afresh would hold one line.
  for (int i = 0; i < 2; ++i) {
    auto r = tool.Run({"__complete", "bogus", ""}, {.env = {"BASH_COMP_DEBUG_FILE=" + file}});
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(ReadFile(file),
            "[Debug] [Error] unable to find a command for arguments: [bogus]\n"
            "[Debug] [Error] unable to find a command for arguments: [bogus]\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits: 0100644
  // becomes 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
