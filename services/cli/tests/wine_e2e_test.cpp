// End to end on Windows: the cross-built tarvane.exe, run under wine against the fake server
// on loopback. The outputs must be the very bytes that the Linux build writes: lines end with
// "\n" alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "testing/fake_server.hpp"
#include "testing/process.hpp"
#include "testing/skip.hpp"
#include "testing/terminal.hpp"
#include "testing/wine.hpp"
#include "tool_run.hpp"

namespace {

using tarvane::testing::Answer;
using tarvane::testing::Child;
using tarvane::testing::FakeServer;
using tarvane::testing::ProcessOptions;
using tarvane::testing::ProcessResult;
using tarvane::testing::RunOnTerminal;
using tarvane::testing::RunProcess;
using tarvane::testing::TempDir;
using tarvane::testing::ToolRun;

std::string WindowsBinary() {
  const char* given = std::getenv("TARVANE_WINDOWS_BINARY");
  return given && *given ? given : TARVANE_WINDOWS_BINARY;
}

// Whether the child ends within `bound`; it is left for Child::Finish to collect.
bool EndsWithin(const Child& child, std::chrono::seconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  do {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.Pid()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvane::testing::Wine wine;
    std::string missing = wine.Missing({WindowsBinary()});
    if (!missing.empty()) TARVANE_SKIP_OR_FAIL(missing);
    prefix_ = wine.prefix;
    wine_ = wine.program;
  }

  // The tool under wine; the API address and key point at the fake server unless `extra`
  // says otherwise.
  ProcessResult RunExe(const std::vector<std::string>& args,
                       const std::vector<std::string>& extra = {}, const std::string& input = "") {
    return RunProcess(ExeCommand(args),
                      ProcessOptions{.env = ExeEnvironment(extra), .input = input});
  }

  // The tool under wine, left running.
  std::unique_ptr<Child> StartExe(const std::vector<std::string>& args) {
    return std::make_unique<Child>(ExeCommand(args), ProcessOptions{.env = ExeEnvironment({})});
  }

  std::vector<std::string> ExeCommand(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {wine_, WindowsBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  std::vector<std::string> ExeEnvironment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = ApiSettings(extra);
    env.push_back("WINEPREFIX=" + prefix_);
    env.push_back("WINEDEBUG=-all");
    return tool.Environment(env);
  }

  // The Linux build with the same settings.
  ProcessResult RunNative(const std::vector<std::string>& args,
                          const std::vector<std::string>& extra = {}) {
    return tool.Run(args, {.env = ApiSettings(extra)});
  }

  // Waits (up to 20 s) until the server has received `count` requests.
  bool AwaitRequests(std::size_t count) {
    for (int i = 0; i < 400 && server.Requests().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return server.Requests().size() >= count;
  }

  // The settings for the fake server, then `extra`, which replaces a setting of the same name:
  // a name given twice is read differently by wine and by Linux.
  std::vector<std::string> ApiSettings(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"TARVANE_API_URL=" + server.URL(), "TARVANE_API_KEY=tvk_wine",
                                    "TARVANE_PROJECT=prj-w"};
    for (const std::string& setting : extra) {
      std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(setting);
    }
    return env;
  }

  std::string prefix_;
  std::string wine_;
  ToolRun tool;
  FakeServer server;
};

TEST_F(Wine, HelpAndVersionAreTheLinuxBytes) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"},
                                        {},
                                        {"instances", "list", "--help"},
                                        {"api", "-h"},
                                        {"completion", "powershell"}}) {
    auto windows = RunExe(args);
    auto linux = RunNative(args);
    std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(windows.status, 0) << shown << windows.err;
    EXPECT_EQ(windows.out, linux.out) << shown;
    EXPECT_EQ(windows.out.find('\r'), std::string::npos) << shown;
    EXPECT_EQ(windows.err, "") << shown;
  }
  EXPECT_EQ(RunExe({"--version"}).out, "tarvane version 0.1.407\n");
}

TEST_F(Wine, ArgumentErrorsEndWithStatusOne) {
  auto r = RunExe({"instances", "get"});
  auto linux = RunNative({"instances", "get"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, linux.err);
  EXPECT_EQ(r.out, "");
}

TEST_F(Wine, ApiSendsHeadersAndBodyAndPrintsTheAnswer) {
  server.On("POST", "/v1/projects/prj-w/volumes",
            Answer::JSON(200, R"({"id":"v-1","size":10,"tags":["a","b"]})"));
  auto r = RunExe({"api", "post", "/v1/projects/prj-w/volumes", "-d", R"({"size":10})"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "{\n  \"id\": \"v-1\",\n  \"size\": 10,\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ]\n}\n");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"size":10})");
  EXPECT_EQ(sent.Header("X-Api-Key"), "tvk_wine");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("Accept"), "application/json");
  EXPECT_EQ(sent.Header("User-Agent"), "tarvane-cli/0.1.407");
  EXPECT_EQ(sent.Header("Idempotency-Key").size(), 36u);
}

TEST_F(Wine, ApiReadsTheBodyFromStandardInputAndKeepsNonAsciiWords) {
  // The words reach the tool through the UTF-16 command line of Windows.
  server.On("PUT", "/v1/x", Answer::JSON(200, R"({"ok":true})"));
  auto r = RunExe({"api", "put", "/v1/x", "-f", "-"}, {}, R"({"name":"Grüße ✓"})");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].body, R"({"name":"Grüße ✓"})");

  server.On("PATCH", "/v1/y", Answer::JSON(200, "{}"));
  r = RunExe({"api", "patch", "/v1/y", "-d", R"({"n":"Ünïcödé ✓"})"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].body, R"({"n":"Ünïcödé ✓"})");
  EXPECT_EQ(server.Requests()[1].Header("Content-Type"), "application/merge-patch+json");
}

TEST_F(Wine, GzipRedirectsAndTheKeysSafeForm) {
  // The tool asks for gzip and decodes it itself, as on Linux: a stream cut short inside its
  // whole HTTP framing is a read failure, never an answer.
  Answer packed = Answer::JSON(200, R"({"name":"packed"})");
  packed.gzip = true;
  server.On("GET", "/v1/packed", packed);
  auto r = RunExe({"api", "GET", "/v1/packed"});
  EXPECT_EQ(r.out, "{\n  \"name\": \"packed\"\n}\n") << r.err;
  EXPECT_EQ(server.Requests().back().Header("Accept-Encoding"), "gzip");
  const std::string gzip = tarvane::testing::Gzip(R"({"items":[{"id":"i-1"},{"id":"i-2"}]})");
  const std::string cut = gzip.substr(0, gzip.size() * 2 / 3);
  server.On("GET", "/v1/cut",
            Answer::Raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                        std::to_string(cut.size()) + "\r\n\r\n" + cut));
  r = RunExe({"api", "GET", "/v1/cut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unexpected EOF\n");

  // Followed by the library; the key goes along to the same host only.
  server.On("GET", "/v1/moved", Answer::Redirect(302, "/v1/here"));
  server.On("GET", "/v1/here", Answer::JSON(200, R"({"at":"here"})"));
  r = RunExe({"api", "GET", "/v1/moved"});
  EXPECT_EQ(r.out, "{\n  \"at\": \"here\"\n}\n") << r.err;
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].path, "/v1/here");
  EXPECT_EQ(requests[3].Header("X-Api-Key"), "tvk_wine");

  FakeServer other;
  other.On("GET", "/away", Answer::JSON(200, "{}"));
  server.On("GET", "/v1/elsewhere", Answer::Redirect(307, other.URL("localhost") + "/away"));
  r = RunExe({"api", "GET", "/v1/elsewhere"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("X-Api-Key"));
}

TEST_F(Wine, ProxiesComeFromTheEnvironment) {
  // The fake server stands in for the proxy; plain requests reach it in absolute form.
  server.On("GET", "/v1/x", Answer::JSON(200, R"({"via":"proxy"})"));
  auto r = RunExe({"api", "GET", "/v1/x?a=1"},
                  {"TARVANE_API_URL=http://api.tarvane.test", "HTTP_PROXY=" + server.URL()});
  EXPECT_EQ(r.out, "{\n  \"via\": \"proxy\"\n}\n") << r.err;
  ASSERT_EQ(server.Requests().size(), 1u);
  // WinHTTP names the default port in the absolute form.
  std::string target = server.Requests()[0].target;
  EXPECT_TRUE(target.starts_with("http://api.tarvane.test")) << target;
  EXPECT_TRUE(target.ends_with("/v1/x?a=1")) << target;

  server.On("CONNECT", "api.tarvane.test:443", Answer::JSON(403, ""));
  r = RunExe({"api", "GET", "/v1/x", "--timeout", "3s"},
             {"TARVANE_API_URL=https://api.tarvane.test", "HTTPS_PROXY=" + server.URL()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: Get \"https://api.tarvane.test/v1/x\": ", 0), 0u) << r.err;
  ASSERT_EQ(server.Requests().size(), 2u);
  const auto connect = server.Requests()[1];
  EXPECT_EQ(connect.method, "CONNECT");
  EXPECT_EQ(connect.target, "api.tarvane.test:443");
  // WinHTTP on Windows is meant to send the request's own headers only inside the tunnel; wine's
  // copies them onto the CONNECT request, the key among them, so that cannot be checked here.
}

TEST_F(Wine, ListFollowsEveryPageAndAlignsAsOnLinux) {
  auto queuePages = [&] {
    const std::string path = "/v1/projects/prj-w/instances";
    server.On("GET", path, Answer::JSON(200, R"({"items":[{"id":"i-1","name":"one",
        "status":{"phase":"Running"},"createdAt":"2026-01-02T03:04:05Z"}],"nextPageToken":"t2"})"));
    server.On("GET", path, Answer::JSON(200, R"({"items":[{"id":"i-2","name":"zwei ✓"}],
        "nextPageToken":"t3"})"));
    server.On("GET", path, Answer::JSON(200, R"({"items":[{"id":"i-3"}]})"));
  };
  for (std::vector<std::string> args :
       {std::vector<std::string>{"instances", "list"}, {"instances", "list", "-o", "json"}}) {
    queuePages();
    auto linux = RunNative(args);
    queuePages();
    auto r = RunExe(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, linux.out);
    EXPECT_NE(r.out.find("i-3"), std::string::npos) << r.out;
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 12u);
  EXPECT_EQ(requests[4].query, "pageSize=200&pageToken=t2");
  EXPECT_EQ(requests[5].query, "pageSize=200&pageToken=t3");
  // One connection for the pages of one run.
  EXPECT_EQ(requests[5].connection, requests[3].connection);
}

TEST_F(Wine, ApiErrorsAndTransportFailuresReadAsOnLinux) {
  server.On("GET", "/v1/projects/prj-w/volumes/v-9",
            Answer::JSON(404, R"({"status":404,"code":"not_found","detail":"no volume v-9",
                                "requestId":"req-1"})"));
  auto r = RunExe({"volumes", "get", "v-9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: 404 not_found: no volume v-9\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);

  Answer slow = Answer::JSON(200, "{}");
  slow.delay = std::chrono::milliseconds(2000);
  server.On("GET", "/v1/slow", slow);
  r = RunExe({"api", "GET", "/v1/slow", "--timeout", "300ms"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Get \"" + server.URL() +
                       "/v1/slow\": context deadline exceeded (Client.Timeout exceeded while "
                       "awaiting headers)\n");

  Answer stalled = Answer::JSON(200, R"({"a":1})");
  stalled.stall = std::chrono::milliseconds(2000);
  server.On("GET", "/v1/stalled", stalled);
  r = RunExe({"api", "GET", "/v1/stalled", "--timeout", "300ms"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: context deadline exceeded (Client.Timeout or context cancellation while "
            "reading body)\n");

  r = RunExe({"api", "GET", "/v1/x"}, {"TARVANE_API_KEY="});
  EXPECT_EQ(r.err, "Error: no API key: set TARVANE_API_KEY\n");
}

// An answer whose body stalls past the time limit, or ends before its framing says, is a
// failed request on both builds: the same words, status 1 and nothing printed.
TEST_F(Wine, BodiesCutShortOrStalledFailAsOnLinux) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string cutError = "Error: unexpected EOF\n";
  struct Case {
    std::string name;
    std::string bytes;                // the whole answer as sent
    std::chrono::milliseconds stall;  // then the connection stays open this long
    std::string error;
  };
  const Case cases[] = {
      {"stalled past the time limit",
       head + "Content-Length: 100\r\n\r\n{\"partial\":", std::chrono::milliseconds(20000),
       "Error: context deadline exceeded (Client.Timeout or context cancellation while reading "
       "body)\n"},
      {"stalled after a whole chunk",
       head + "Transfer-Encoding: chunked\r\n\r\nb\r\n{\"partial\":\r\n",
       std::chrono::milliseconds(20000),
       "Error: context deadline exceeded (Client.Timeout or context cancellation while reading "
       "body)\n"},
      {"short of its Content-Length",
       head + "Content-Length: 100\r\n\r\n{\"partial\":", std::chrono::milliseconds(0), cutError},
      {"chunked without the last chunk",
       head + "Transfer-Encoding: chunked\r\n\r\nb\r\n{\"partial\":\r\n",
       std::chrono::milliseconds(0), cutError},
      {"inside a chunk", head + "Transfer-Encoding: chunked\r\n\r\n64\r\n{\"partial\":",
       std::chrono::milliseconds(0), cutError},
  };
  const std::vector<std::string> args = {"api", "GET", "/v1/cut", "--timeout", "1s"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = Answer::Raw(c.bytes);
    answer.stall = c.stall;
    server.On("GET", "/v1/cut", answer);
    auto linux = RunNative(args);
    auto started = std::chrono::steady_clock::now();
    auto windows = RunExe(args);
    // Not held until the server lets go of the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    for (const ProcessResult* r : {&linux, &windows}) {
      EXPECT_EQ(r->status, 1);
      EXPECT_EQ(r->out, "");
      EXPECT_EQ(r->err, c.error);
    }
  }
  // Whole answers in the same framings are printed.
  server.On("GET", "/v1/whole",
            Answer::Raw(head + "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n"));
  auto r = RunExe({"api", "GET", "/v1/whole"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\n  \"a\": 1\n}\n");
}

TEST_F(Wine, AnEndlessAnswerIsCutAtTheCap) {
  // Not JSON, so the tool prints the text it kept: exactly the first 64 MiB.
  Answer endless = Answer::JSON(200, "{");
  endless.endless = true;
  server.On("GET", "/v1/endless", endless);
  auto r = RunExe({"api", "GET", "/v1/endless"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head = "{\n  \"body\": \"{", tail = "xx\"\n}\n";
  EXPECT_EQ(r.out.size(), head.size() - 1 + (std::size_t{64} << 20) + tail.size() - 2);
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(Wine, InterruptEndsARequestInFlightAtOnce) {
  // Wine turns SIGINT into the console's Ctrl-C event for the program it runs.
  Answer slow = Answer::JSON(200, "{}");
  slow.delay = std::chrono::milliseconds(30000);
  server.On("GET", "/v1/slow", slow);
  auto child = StartExe({"api", "GET", "/v1/slow"});
  ASSERT_TRUE(AwaitRequests(1));
  child->Signal(SIGINT);
  auto signalled = std::chrono::steady_clock::now();
  auto r = child->Finish();
  // Not bound to WinHTTP letting go of the closed request (which took 5 s); the bound leaves
  // room for wine's slow exit on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Get \"" + server.URL() + "/v1/slow\": interrupt signal received\n");

  // The same while the body stalls, once the headers are in: within a length, and after a
  // whole chunk (where a read may wait inside the HTTP stack).
  std::size_t sent = 1;
  for (std::string framing : {"Content-Length: 100\r\n\r\n{\"partial\":",
                              "Transfer-Encoding: chunked\r\n\r\nb\r\n{\"partial\":\r\n"}) {
    SCOPED_TRACE(framing);
    Answer stalled = Answer::Raw("HTTP/1.1 200 OK\r\n" + framing);
    stalled.stall = std::chrono::milliseconds(30000);
    server.On("GET", "/v1/stalled", stalled);
    child = StartExe({"api", "GET", "/v1/stalled"});
    ASSERT_TRUE(AwaitRequests(++sent));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    child->Signal(SIGINT);
    signalled = std::chrono::steady_clock::now();
    r = child->Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: interrupt signal received\n");
  }
}

// Standard output is a pipe that no one reads: the tool waits in a write, and Ctrl-C ends that
// wait at once, as a failure, whether the document goes out in one piece or in many.
TEST_F(Wine, InterruptEndsAWriteToAFullPipe) {
  std::string onePiece = R"({"text":")";
  onePiece.append(std::size_t{4} << 20, 'x').append("\"}");
  std::string manyPieces = "[";
  for (int i = 0; i < 200000; ++i)
    manyPieces.append(i ? ",[" : "[").append(std::to_string(i)).append("]");
  manyPieces += "]";
  std::size_t sent = 0;
  for (const std::string* document : {&onePiece, &manyPieces}) {
    SCOPED_TRACE(document == &onePiece ? "one piece" : "many pieces");
    server.On("GET", "/v1/big", Answer::JSON(200, *document));
    auto child = StartExe({"api", "GET", "/v1/big"});
    ASSERT_TRUE(AwaitRequests(++sent));
    // Time to print what fits and settle into the write that waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    child->Signal(SIGINT);
    // Ended while no one reads yet: reading would let the write go on.
    EXPECT_TRUE(EndsWithin(*child, std::chrono::seconds(3)));
    auto r = child->Finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: interrupt signal received\n");
    EXPECT_LT(r.out.size(), document->size());
  }
}

TEST_F(Wine, InterruptEndsAListingWhileALaterPageIsSlow) {
  const std::string path = "/v1/projects/prj-w/instances";
  server.On("GET", path, Answer::JSON(200, R"({"items":[{"id":"i-1"}],"nextPageToken":"t2"})"));
  server.On("GET", path, Answer::JSON(200, R"({"items":[{"id":"i-2"}],"nextPageToken":"t3"})"));
  Answer slow = Answer::JSON(200, R"({"items":[{"id":"i-3"}]})");
  slow.delay = std::chrono::milliseconds(30000);
  server.On("GET", path, slow);
  auto child = StartExe({"instances", "list"});
  ASSERT_TRUE(AwaitRequests(3));
  child->Signal(SIGINT);
  auto signalled = std::chrono::steady_clock::now();
  auto r = child->Finish();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Get \"" + server.URL() + path +
                       "?pageSize=200&pageToken=t3\": interrupt signal received\n");
}

TEST_F(Wine, TheTimeLimitEndsARequestAtOnceInEitherPhase) {
  Answer silent = Answer::JSON(200, "{}");
  silent.delay = std::chrono::milliseconds(30000);
  Answer stalled = Answer::JSON(200, R"({"a":1})");
  stalled.stall = std::chrono::milliseconds(30000);
  struct Case {
    std::string path;
    Answer answer;
    std::string error;
  };
  const Case cases[] = {
      {"/v1/silent", silent,
       "Error: Get \"" + server.URL() +
           "/v1/silent\": context deadline exceeded (Client.Timeout exceeded while awaiting "
           "headers)\n"},
      {"/v1/stalled", stalled,
       "Error: context deadline exceeded (Client.Timeout or context cancellation while reading "
       "body)\n"},
  };
  // Long enough for the request, and the stalled answer's headers, to get through on a busy
  // machine: the time is measured from the request's arrival.
  const auto limit = std::chrono::seconds(2);
  std::size_t sent = 0;
  for (const Case& c : cases) {
    server.On("GET", c.path, c.answer);
    auto child = StartExe({"api", "GET", c.path, "--timeout", "2s"});
    if (!AwaitRequests(++sent)) FAIL() << c.path << " never arrived: " << child->Finish().err;
    auto arrived = std::chrono::steady_clock::now();
    auto r = child->Finish();
    // Soon after the limit (not 5 s after it), with room for wine's slow exit on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - arrived, limit + std::chrono::seconds(3))
        << c.path;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
  }
}

TEST_F(Wine, NonAsciiEnvironmentValuesAreTheLinuxBytes) {
  // "é" is in the ANSI code page and "✓" is not: both must arrive as UTF-8.
  const std::vector<std::string> project = {"TARVANE_PROJECT=prj 1/é ✓"};
  const std::string list = R"({"items":[]})";
  server.On("GET", "/v1/projects/prj%201%2F%C3%A9%20%E2%9C%93/operations", Answer::JSON(200, list));
  auto linux = RunNative({"operations", "list"}, project);
  auto r = RunExe({"operations", "list"}, project);
  EXPECT_EQ(r.status, 0) << r.err;
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, requests[0].target);
  EXPECT_EQ(requests[1].target,
            "/v1/projects/prj%201%2F%C3%A9%20%E2%9C%93/operations?pageSize=200");
  EXPECT_EQ(r.out, linux.out);

  // A completion request's debug file, named by the environment.
  TempDir logs;
  const std::string file = logs.Path() + "/débug ✓.log";
  r = RunExe({"__complete", "bogus", ""}, {"BASH_COMP_DEBUG_FILE=" + file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "no " << file;
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "[Debug] [Error] unable to find a command for arguments: [bogus]\n");
}

TEST_F(Wine, ConfigureWritesUnderAppData) {
  // Wine sets AppData to the prefix's own profile folder, whatever the environment says.
  auto r = RunExe({"configure"}, {}, "tvk_saved\nprj-saved\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string suffix = "\\AppData\\Roaming\\tarvane\\config.json\n";
  ASSERT_GT(r.out.size(), suffix.size());
  ASSERT_EQ(r.out.substr(r.out.size() - suffix.size()), suffix) << r.out;
  auto saved = r.out.rfind("saved to C:\\");
  ASSERT_NE(saved, std::string::npos) << r.out;
  std::string windowsPath = r.out.substr(saved + 12, r.out.size() - saved - 13);
  for (char& c : windowsPath)
    if (c == '\\') c = '/';
  std::filesystem::path file = std::filesystem::path(prefix_) / "drive_c" / windowsPath;
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::stringstream bytes;
  bytes << in.rdbuf();
  in.close();
  std::filesystem::remove(file);
  EXPECT_EQ(bytes.str(), "{\n  \"apiUrl\": \"" + server.URL() +
                             "\",\n  \"apiKey\": \"tvk_saved\",\n  \"project\": \"prj-saved\"\n}");
}

// A server that takes the connection and never begins the TLS handshake: the handshake's own
// limit (10 s) ends the request, with no time limit of the caller's and with the default one.
TEST_F(Wine, ATLSHandshakeThatNeverEndsStopsAtItsLimit) {
  tarvane::testing::SilentListener listener;
  const std::string silent = listener.URL();
  // Both at once, to save the wait.
  auto started = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Child>> children;
  for (std::vector<std::string> limit : {std::vector<std::string>{"--timeout", "0"}, {}}) {
    std::vector<std::string> args = {"api", "get", "/v1/x", "--api-url", silent};
    args.insert(args.end(), limit.begin(), limit.end());
    children.push_back(StartExe(args));
  }
  for (auto& child : children) {
    auto r = child->Finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Get \"" + silent + "/v1/x\": TLS handshake timeout\n");
  }
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(30));
}

// In a console (wine's, on a terminal) the code pages stay as they were found, after a run that
// prints and after one that fails, and text that is not ASCII reaches the console whole.
TEST_F(Wine, TheConsoleIsLeftAsFoundAndShowsTextThatIsNotAscii) {
  server.On("GET", "/v1/x", Answer::JSON(200, R"({"name":"Grüße ✓ …"})"));
  std::string exe = "Z:" + WindowsBinary();
  for (char& c : exe)
    if (c == '/') c = '\\';
  std::string line = "chcp & ";
  line.append(exe).append(" api get /v1/x & chcp & ");
  line.append(exe).append(" volumes get & chcp");
  auto r = RunOnTerminal({wine_, "cmd", "/c", line}, ExeEnvironment({}));
  EXPECT_EQ(r.status, 0) << r.terminal;
  EXPECT_NE(r.terminal.find("Grüße ✓ …"), std::string::npos) << r.terminal;
  EXPECT_NE(r.terminal.find("Error: accepts 1 arg(s), received 0"), std::string::npos)
      << r.terminal;
  std::vector<std::string> pages;
  const std::string label = "Active code page: ";
  for (auto at = r.terminal.find(label); at != std::string::npos;
       at = r.terminal.find(label, at + 1)) {
    auto start = at + label.size();
    auto end = r.terminal.find_first_not_of("0123456789", start);
    pages.push_back(r.terminal.substr(start, end - start));
  }
  ASSERT_EQ(pages.size(), 3u) << r.terminal;
  EXPECT_NE(pages[0], "65001");
  EXPECT_EQ(pages[1], pages[0]);
  EXPECT_EQ(pages[2], pages[0]);
}

}  // namespace
