// Hostile texts from the API (and from the command line) run through the real binary, once
// with its output on a terminal and once into pipes: on the terminal every control character
// shows as a visible escape, into pipes the bytes are exactly the usual output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_server.hpp"
#include "testing/terminal.hpp"
#include "tool_run.hpp"

namespace {

using tarvane::testing::Answer;
using tarvane::testing::FakeServer;
using tarvane::testing::OnTerminal;
using tarvane::testing::ProcessResult;
using tarvane::testing::RunOnTerminal;
using tarvane::testing::ServerEnvironment;
using tarvane::testing::TerminalResult;
using tarvane::testing::ToolRun;

// One text that tries everything: clear the screen, set the window title, overwrite what was
// written with a carriage return and a backspace, a C1 CSI and a right-to-left override.
// As the API sends it inside JSON, as it is once decoded, and as a terminal shows it.
constexpr const char* kSent = R"(\u001b[2J\u001b]0;owned\u0007\rdone\b\u009b\u202e)";
constexpr const char* kDecoded = "\x1b[2J\x1b]0;owned\x07\rdone\b\u009b\u202e";
constexpr const char* kShown = R"(\x1b[2J\x1b]0;owned\x07\x0ddone\x08\u009b\u202e)";

struct Tool {
  ToolRun tool;
  std::vector<std::string> extra;

  std::vector<std::string> Env(const FakeServer& server) const {
    std::vector<std::string> env = ServerEnvironment(server);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  ProcessResult Piped(const FakeServer& server, const std::vector<std::string>& args) const {
    return tool.Run(args, {.env = Env(server)});
  }
  TerminalResult OnTerminal(const FakeServer& server, const std::vector<std::string>& args,
                            tarvane::testing::OnTerminal which = OnTerminal::kBoth) const {
    return RunOnTerminal(ToolRun::Argv(args), tool.Environment(Env(server)), which);
  }
};

TEST(TerminalEndToEnd, ListingsShowServerTextsVisibly) {
  FakeServer server;
  server.On("GET", "/v1/projects/prj-1/volumes",
            Answer::JSON(200, std::string(R"({"items":[{"id":"v-1","name":")") + kSent +
                                  R"(","status":{"phase":"ready"},"createdAt":"2025"}]})"));
  Tool tool;

  // The table is aligned by the code points of the texts as sent (the hostile name counts 22),
  // so on a terminal only that row's escapes push it out of line.
  const std::string header = "ID   NAME                    STATUS  CREATED\n";
  auto piped = tool.Piped(server, {"volumes", "list"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, header + "v-1  " + kDecoded + "  ready   2025\n");
  auto shown = tool.OnTerminal(server, {"volumes", "list"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.terminal, header + "v-1  " + kShown + "  ready   2025\n");

  // The JSON document escapes C0 controls itself; on a terminal C1 and bidirectional controls
  // take the JSON escape too, so the document still decodes to the same texts.
  const std::string before =
      "[\n  {\n    \"createdAt\": \"2025\",\n    \"id\": \"v-1\",\n"
      "    \"name\": \"";
  const std::string after = "\",\n    \"status\": {\n      \"phase\": \"ready\"\n    }\n  }\n]\n";
  piped = tool.Piped(server, {"volumes", "list", "-o", "json"});
  EXPECT_EQ(piped.out, before +
                           R"(\u001b[2J\u001b]0;owned\u0007\rdone\b)"
                           "\u009b\u202e" +
                           after);
  shown = tool.OnTerminal(server, {"volumes", "list", "-o", "json"});
  EXPECT_EQ(shown.terminal, before + kSent + after);
}

// Progress lines go to standard error and the result line to standard output; each stream is
// a terminal or not on its own.
TEST(TerminalEndToEnd, WaitLinesAreVisiblePerStream) {
  FakeServer server;
  server.On("POST", "/v1/projects/prj-1/volumes",
            Answer::JSON(200, R"({"id":"op-1","status":"running"})"));
  // A progress that moves the cursor up and erases the line above, and a reference that
  // reverses the rest of the result line.
  server.On(
      "GET", "/v1/projects/prj-1/operations/op-1",
      Answer::JSON(200, R"({"id":"op-1","status":"succeeded","progress":"\r\u001b[1A\u001b[2K",)"
                        R"("resourceRef":{"type":"volume\u009b","id":"v-9\u202e"}})"));
  Tool tool;
  const std::vector<std::string> args = {"volumes", "create", "-d", "{}", "--wait"};
  const std::string progress = "operation op-1: succeeded \r\x1b[1A\x1b[2K%\n";
  const std::string progressShown = "operation op-1: succeeded \\x0d\\x1b[1A\\x1b[2K%\n";
  const std::string result = "volume\u009b v-9\u202e: operation op-1 succeeded\n";
  const std::string resultShown = "volume\\u009b v-9\\u202e: operation op-1 succeeded\n";

  auto piped = tool.Piped(server, args);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, progress);
  EXPECT_EQ(piped.out, result);

  auto both = tool.OnTerminal(server, args);
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.terminal, progressShown + resultShown);

  auto output = tool.OnTerminal(server, args, OnTerminal::kOutput);
  EXPECT_EQ(output.terminal, resultShown);
  EXPECT_EQ(output.err, progress);

  auto error = tool.OnTerminal(server, args, OnTerminal::kError);
  EXPECT_EQ(error.terminal, progressShown);
  EXPECT_EQ(error.out, result);
}

TEST(TerminalEndToEnd, APIErrorsAreVisibleAndLongOnesCut) {
  FakeServer server;
  server.On(
      "GET", "/v1/projects/prj-1/volumes/v-1",
      Answer::JSON(422, R"({"code":"in\u001b[2Jvalid","detail":"failed\rok",)"
                        R"("fieldErrors":[{"field":"na\u202eme","message":"re\u009bquired"}],)"
                        R"("requestId":"r-\u0007"})"));
  // A page of HTML far beyond the limit, starting with a raw 8-bit CSI byte.
  const std::string page =
      "\x9b"
      "2J<html>" +
      std::string(70000, 'x') + "</html>";
  server.On("GET", "/v1/projects/prj-1/volumes/v-2",
            Answer{.status = 500, .headers = {{"Content-Type", "text/html"}}, .body = page});
  Tool tool;

  auto piped = tool.Piped(server, {"volumes", "get", "v-1"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "Error: 422 in\x1b[2Jvalid: failed\rok\n  na\u202eme: re\u009bquired\n"
            "  requestId: r-\x07\n");
  // Standard output stays a pipe here: only standard error is the terminal.
  auto shown = tool.OnTerminal(server, {"volumes", "get", "v-1"}, OnTerminal::kError);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(shown.terminal,
            "Error: 422 in\\x1b[2Jvalid: failed\\x0dok\n  na\\u202eme: re\\u009bquired\n"
            "  requestId: r-\\x07\n");

  const std::string text = "500 Internal Server Error: " + page;
  piped = tool.Piped(server, {"volumes", "get", "v-2"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "Error: " + text + "\n");
  shown = tool.OnTerminal(server, {"volumes", "get", "v-2"});
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.terminal, "Error: 500 Internal Server Error: \\x9b2J<html>" +
                                std::string(4096 - 36, 'x') + "\n... " +
                                std::to_string(text.size() - 4096) + " more bytes left out\n");
}

// The transport's own failure text carries the certificate's subject.
TEST(TerminalEndToEnd, TLSFailureShowsTheCertificateNameVisibly) {
  FakeServer server({.tls = true, .certificateName = "api\x1b]0;owned\x07\u202e"});
  Tool tool;
  tool.extra = {"SSL_CERT_FILE=" + FakeServer::CAFile()};
  const std::string start = "Error: Get \"" + server.URL() +
                            "/v1/projects/prj-1/volumes?pageSize=200\": SSL: certificate subject "
                            "name 'api";
  const std::string end = "' does not match target host name '127.0.0.1'\n";

  auto piped = tool.Piped(server, {"volumes", "list"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, start + "\x1b]0;owned\x07\u202e" + end);
  auto shown = tool.OnTerminal(server, {"volumes", "list"});
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.terminal, start + "\\x1b]0;owned\\x07\\u202e" + end);
}

TEST(TerminalEndToEnd, KubeconfigAndCommandWordsAreVisible) {
  FakeServer server;
  // A hyperlink whose visible text hides where it leads, and a line that a carriage return
  // overwrites.
  server.On("GET", "/v1/projects/prj-1/kubernetes-clusters/k-1/kubeconfig",
            Answer::JSON(200, R"({"kubeconfig":"apiVersion: v1\n)"
                              R"(server: \u001b]8;;https://evil\u001b\\safe\u001b]8;;\u001b\\\n)"
                              R"(token: x\rkind: Config\n"})"));
  Tool tool;
  auto piped = tool.Piped(server, {"kubernetes-clusters", "kubeconfig", "k-1"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out,
            "apiVersion: v1\nserver: \x1b]8;;https://evil\x1b\\safe\x1b]8;;\x1b\\\n"
            "token: x\rkind: Config\n");
  auto shown = tool.OnTerminal(server, {"kubernetes-clusters", "kubeconfig", "k-1"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.terminal,
            "apiVersion: v1\nserver: \\x1b]8;;https://evil\\x1b\\safe\\x1b]8;;\\x1b\\\n"
            "token: x\\x0dkind: Config\n");

  // What the user typed comes back in error messages, and is shown the same way.
  const std::vector<std::string> typed = {"volumes", "list", "--x\x1b[2J\u202e"};
  piped = tool.Piped(server, typed);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "Error: unknown flag: --x\x1b[2J\u202e\n");
  shown = tool.OnTerminal(server, typed);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.terminal, "Error: unknown flag: --x\\x1b[2J\\u202e\n");
}

}  // namespace
