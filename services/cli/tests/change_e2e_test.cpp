// create, update, delete and operations wait, run as the real binary against the fake API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_server.hpp"
#include "tool_run.hpp"

namespace {

using tarvane::testing::Answer;
using tarvane::testing::Child;
using tarvane::testing::FakeServer;
using tarvane::testing::ProcessResult;
using tarvane::testing::Request;
using tarvane::testing::ServerEnvironment;
using tarvane::testing::ToolRun;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// An unfinished change of volume v-9. In the text output it becomes "volume v-9: operation op-1
// running", put together from the resource's type and ID and the operation's ID and status.
constexpr const char* kRunning =
    R"({"id":"op-1","status":"running","resourceRef":{"type":"volume","id":"v-9"}})";
// The tests pass no --project, so prj-1 in these paths has to agree with the project that
// ServerEnvironment puts into the tool's environment.
constexpr const char* kVolumes = "/v1/projects/prj-1/volumes";

// Runs the tool aimed at `server`.
struct Tool {
  ToolRun run;

  // With project set to false the tool finds no project in its environment, which is how the "no
  // project" error is brought about.
  ProcessResult Run(const FakeServer& server, const std::vector<std::string>& args,
                    bool project = true) const {
    return run.Run(args, {.env = ServerEnvironment(server, project)});
  }
  // Returns while the process may still be running, so a test can run several at once or send a
  // signal. The caller collects the result with Finish.
  std::unique_ptr<Child> Start(const FakeServer& server,
                               const std::vector<std::string>& args) const {
    return run.Start(args, {.env = ServerEnvironment(server)});
  }
};

// One string per request in order of arrival, so a single matcher covers number, order, method and
// path.
std::vector<std::string> MethodsAndTargets(const std::vector<Request>& requests) {
  std::vector<std::string> lines;
  for (const auto& request : requests) lines.push_back(request.method + " " + request.target);
  return lines;
}

// Creates twice, with the body from the command line and then from a file, to compare the two keys
// and both output formats.
TEST(CreateEndToEnd, SendsOnePostWithAFreshIdempotencyKey) {
  FakeServer server;
  server.On("POST", kVolumes, Answer::JSON(200, kRunning));
  Tool tool;
  auto first = tool.Run(server, {"volumes", "create", "-d", R"({"name":"v1","size":10})"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "volume v-9: operation op-1 running\n");
  EXPECT_EQ(first.err, "");

  const std::string file = tool.run.Home() + "/body.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool reads it. The odd spacing lets the body check below show that the text is sent as
  // written, not reformatted.
  std::ofstream(file) << " {\"size\": 20}\n";
  auto second = tool.Run(server, {"volumes", "create", "-f", file, "-o", "json"});
  EXPECT_EQ(second.status, 0) << second.err;
  // JSON output is indented by two spaces and has its keys sorted: the answer has status before
  // resourceRef, the output has it last.
  EXPECT_EQ(second.out,
            "{\n  \"id\": \"op-1\",\n  \"resourceRef\": {\n    \"id\": \"v-9\",\n    \"type\": "
            "\"volume\"\n  },\n  \"status\": \"running\"\n}\n");

  auto requests = server.Requests();
  // Stops the test on a wrong count, because requests[0] and requests[1] are read below.
  ASSERT_THAT(MethodsAndTargets(requests),
              ElementsAre(std::string("POST ") + kVolumes, std::string("POST ") + kVolumes));
  EXPECT_EQ(requests[0].body, R"({"name":"v1","size":10})");
  EXPECT_EQ(requests[1].body, " {\"size\": 20}\n");
  for (const auto& request : requests) {
    // The pattern is that of a random UUID: version digit 4 opens the third group, and the variant
    // makes the fourth start with 8, 9, a or b. MatchesRegex has to match the whole value.
    EXPECT_THAT(
        request.Header("Idempotency-Key"),
        MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    // A create has no earlier version to match.
    EXPECT_FALSE(request.HasHeader("If-Match"));
  }
  // The two creates are separate requests, and a shared key would mark the second as a repeat of
  // the first.
  EXPECT_NE(requests[0].Header("Idempotency-Key"), requests[1].Header("Idempotency-Key"));
}

// Update and delete first GET the resource, then send the change with If-Match taken from that
// answer, so the change is tied to the version just read.
TEST(ChangeEndToEnd, UpdateAndDeleteMatchTheVersionJustRead) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    Answer read;
    std::string method;
    std::string ifMatch;
    std::string body;
    std::string contentType;
  };
  // Two ETag headers and a resourceVersion compete here. The first ETag wins, and its weak prefix
  // W/ is passed on unchanged.
  Answer twoTags = Answer::JSON(200, R"({"resourceVersion":3})");
  twoTags.headers = {{"ETag", "W/\"e1\""}, {"ETag", "\"e2\""}};
  // The cases step down through the sources of If-Match: an ETag header, then resourceVersion in
  // quotes (7 becomes "7"), and for an empty answer a pair of quotes with nothing between. The
  // last case also has an ID with a slash and a space, which must be escaped to a%2Fb%20c to stay
  // one path segment.
  const Case cases[] = {
      {{"volumes", "update", "v-1", "-d", R"({"size":20})"},
       std::string(kVolumes) + "/v-1",
       twoTags,
       "PATCH",
       "W/\"e1\"",
       R"({"size":20})",
       "application/merge-patch+json"},
      {{"volumes", "update", "v-1", "-d", "{}"},
       std::string(kVolumes) + "/v-1",
       Answer::JSON(200, R"({"resourceVersion":7})"),
       "PATCH",
       "\"7\"",
       "{}",
       "application/merge-patch+json"},
      {{"volumes", "delete", "a/b c"},
       std::string(kVolumes) + "/a%2Fb%20c",
       Answer::JSON(200, ""),
       "DELETE",
       "\"\"",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    FakeServer server;
    server.On("GET", c.path, c.read);
    server.On(c.method, c.path, Answer::JSON(200, kRunning));
    Tool tool;
    auto result = tool.Run(server, c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "volume v-9: operation op-1 running\n");
    auto requests = server.Requests();
    // Exactly one read followed by one change, and the indexing below relies on both being there.
    ASSERT_THAT(MethodsAndTargets(requests), ElementsAre("GET " + c.path, c.method + " " + c.path));
    EXPECT_FALSE(requests[0].HasHeader("If-Match"));
    EXPECT_EQ(requests[1].Header("If-Match"), c.ifMatch);
    EXPECT_EQ(requests[1].body, c.body);
    // Header gives an empty string for a header that was not sent, so presence is checked
    // separately. Delete has no body and therefore no content type.
    EXPECT_EQ(requests[1].HasHeader("Content-Type"), !c.contentType.empty());
    EXPECT_EQ(requests[1].Header("Content-Type"), c.contentType);
    // The key belongs to create; here If-Match guards the change instead.
    EXPECT_FALSE(requests[1].HasHeader("Idempotency-Key"));
  }
}

// In each case the tool exits with 1, writes nothing to standard output and puts a single error
// line on standard error.
TEST(ChangeEndToEnd, FailuresEndTheCommandBeforeTheChange) {
  struct Case {
    std::vector<std::string> args;
    bool project;
    std::vector<std::pair<std::string, Answer>> answers;  // method, answer at the volume's path
    std::string err;
    std::vector<std::string> sent;  // methods that reached the server
  };
  const std::string volume = std::string(kVolumes) + "/v-1";
  const std::string noProject = "Error: no project: pass --project prj-… or set TARVANE_PROJECT\n";
  // The first four cases fail before any request is sent: a missing project, a body that is not
  // JSON, or no body at all. The update without a body shows that the body is checked before the
  // resource is read. In the last two the server refuses: a 404 on the read keeps DELETE from
  // being sent, and a 412 on the PATCH ends the command with no polling despite --wait.
  const Case cases[] = {
      {{"volumes", "delete", "v-1"}, false, {}, noProject, {}},
      {{"operations", "wait", "op-1"}, false, {}, noProject, {}},
      {{"volumes", "create", "-d", "not json"},
       true,
       {},
       "Error: the request body is not valid JSON\n",
       {}},
      {{"volumes", "update", "v-1"},
       true,
       {},
       "Error: give the request body with -f <file> or -d '<json>'\n",
       {}},
      {{"volumes", "delete", "v-1"},
       true,
       {{"GET", Answer::JSON(404, R"({"code":"not_found","detail":"no volume v-1"})")}},
       "Error: 404 not_found: no volume v-1\n",
       {"GET"}},
      {{"volumes", "update", "v-1", "-d", "{}", "--wait"},
       true,
       {{"GET", Answer::JSON(200, "{}")},
        {"PATCH", Answer::JSON(412, R"({"code":"precondition_failed","detail":"changed"})")}},
       "Error: 412 precondition_failed: changed\n",
       {"GET", "PATCH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    FakeServer server;
    // One path is enough for the answers, since the cases that reach the server both name v-1.
    for (const auto& [method, answer] : c.answers) server.On(method, volume, answer);
    Tool tool;
    auto result = tool.Run(server, c.args, c.project);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    std::vector<std::string> sent;
    for (const auto& request : server.Requests()) sent.push_back(request.method);
    // Comparing the methods in order also shows that nothing was sent after the failing request.
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(ChangeEndToEnd, WaitPollsOnlyARunningOperationWithAnID) {
  struct Case {
    std::string answer;
    std::string out;
  };
  // The first operation has already ended. The second is running but has no ID to poll by, so it
  // is printed as it came, with its missing type and IDs left empty; this explains the bare spaces
  // in the line.
  const Case cases[] = {
      {R"({"id":"op-1","status":"succeeded","resourceRef":{"type":"volume","id":"v-9"}})",
       "volume v-9: operation op-1 succeeded\n"},
      {R"({"status":"running"})", " : operation  running\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeServer server;
    server.On("POST", kVolumes, Answer::JSON(200, c.answer));
    Tool tool;
    auto result = tool.Run(server, {"volumes", "create", "-d", "{}", "--wait"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    // The one request is the POST, so no poll was made.
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// The tool polls every 3 seconds: the waits run side by side, each against its own server.
TEST(WaitEndToEnd, FollowsOperationsToTheirEnd) {
  // An error value nested 1500 arrays deep with a text of 1,048,576 characters, which has to come
  // back whole in the message. It is written without spaces and with its keys in sorted order, the
  // form in which the tool prints errors, so input and expected output can share one string.
  std::string deep(1500, '[');
  deep += std::string(1500, ']');
  const std::string huge(1 << 20, 'e');
  const std::string failedError = R"({"a":)" + deep + R"(,"m":")" + huge + R"("})";

  // Routes with the same method and path are answered in the order they are added, which lets a
  // case script how an operation moves on from poll to poll.
  struct Route {
    std::string method;
    std::string path;
    Answer answer;
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<Route> routes;
    int status;
    std::string out;
    std::string err;
    // Number of requests to an operation's path; the POST, the DELETE and the read before it do
    // not count.
    size_t polls;
  };
  const std::string op1 = "/v1/projects/prj-1/operations/op-1";
  const std::string op2 = "/v1/projects/prj-1/operations/op-2";
  // Progress goes to standard error, and a line equal to the one before is left out: 40 and 40.0
  // both read "running 40%", so three polls give two lines. Missing progress prints as <nil>, and
  // objects or arrays in map[...] and [...] form. A status that is an object, or is absent from
  // the delete's answer, does not end the wait. A failed operation gives exit status 1; operations
  // wait with JSON output still prints it, while the delete prints no result.
  const Case cases[] = {
      {"create --wait",
       {"volumes", "create", "-d", "{}", "--wait"},
       {{"POST", kVolumes, Answer::JSON(200, kRunning)},
        {"GET", op1, Answer::JSON(200, R"({"id":"op-1","status":"running","progress":40})")},
        {"GET", op1, Answer::JSON(200, R"({"id":"op-1","status":"running","progress":40.0})")},
        {"GET", op1,
         Answer::JSON(200, R"({"id":"op-1","status":"succeeded","progress":100,)"
                           R"("resourceRef":{"type":"volume","id":"v-9"}})")}},
       0,
       "volume v-9: operation op-1 succeeded\n",
       "operation op-1: running 40%\noperation op-1: succeeded 100%\n",
       3},
      {"operations wait of a failed operation, as JSON",
       {"operations", "wait", "op-2", "-o", "json"},
       {{"GET", op2, Answer::JSON(200, R"({"status":"running"})")},
        {"GET", op2, Answer::JSON(200, R"({"status":"failed","error":{"b":1,"a":"x"}})")}},
       1,
       "{\n  \"error\": {\n    \"a\": \"x\",\n    \"b\": 1\n  },\n  \"status\": \"failed\"\n}\n",
       "operation op-2: running <nil>%\noperation op-2: failed <nil>%\n"
       "Error: operation op-2 failed: {\"a\":\"x\",\"b\":1}\n",
       2},
      {"hostile operation",
       {"operations", "wait", "op-2"},
       {{"GET", op2, Answer::JSON(200, R"({"status":{"a":[1]},"progress":{"x":"y"}})")},
        {"GET", op2, Answer::JSON(200, R"({"status":"running","progress":[true,null]})")},
        {"GET", op2,
         Answer::JSON(200,
                      R"({"status":"failed","progress":"half","error":)" + failedError + "}")}},
       1,
       "",
       "operation op-2: map[a:[1]] map[x:y]%\noperation op-2: running [true <nil>]%\n"
       "operation op-2: failed half%\nError: operation op-2 failed: " +
           failedError + "\n",
       3},
      {"delete --wait of a failed operation prints no result",
       {"volumes", "delete", "v-1", "--wait"},
       {{"GET", std::string(kVolumes) + "/v-1", Answer::JSON(200, "{}")},
        {"DELETE", std::string(kVolumes) + "/v-1", Answer::JSON(200, R"({"id":"op-1"})")},
        {"GET", op1, Answer::JSON(200, R"({"status":"failed"})")}},
       1,
       "",
       "operation op-1: failed <nil>%\nError: operation op-1 failed: null\n",
       1},
      {"a failed poll prints no operation",
       {"operations", "wait", "op-2", "-o", "json"},
       {{"GET", op2, Answer::JSON(404, "")}},
       1,
       "",
       "Error: 404 Not Found: \n",
       1},
  };
  // Index i means the same case in cases, servers and children.
  std::vector<std::unique_ptr<FakeServer>> servers;
  std::vector<std::unique_ptr<Child>> children;
  Tool tool;
  // Starting them all before the first Finish lets their pauses overlap.
  for (const Case& c : cases) {
    servers.push_back(std::make_unique<FakeServer>());
    for (const auto& route : c.routes) servers.back()->On(route.method, route.path, route.answer);
    children.push_back(tool.Start(*servers.back(), c.args));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Waits for the process to exit, so the server's list of requests is complete when it is read
    // below.
    auto result = children[i]->Finish();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    auto requests = servers[i]->Requests();
    size_t polls = 0;
    for (const auto& request : requests)
      polls += request.target.find("/operations/") != std::string::npos;
    EXPECT_EQ(polls, c.polls);
    // Polls reuse the connection of the first request, even across the pauses between them.
    for (const auto& request : requests) EXPECT_EQ(request.connection, requests[0].connection);
  }
}

TEST(WaitEndToEnd, InterruptDuringThePauseEndsTheWaitAtOnce) {
  const std::string op1 = "/v1/projects/prj-1/operations/op-1";
  FakeServer server;
  server.On("GET", op1, Answer::JSON(200, R"({"status":"running","progress":5})"));
  Tool tool;
  // The loop after this waits for the first poll to reach the server; a signal sent earlier could
  // hit the tool before it had begun to wait.
  auto child = tool.Start(server, {"operations", "wait", "op-1", "-o", "json"});
  while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The first answer is handled well within this; the next poll is 3 seconds away.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  child->Signal(SIGINT);
  auto result = child->Finish();
  EXPECT_EQ(result.status, 1);
  // The operation last read is still printed when the wait is cut short, although the exit status
  // is 1.
  EXPECT_EQ(result.out, "{\n  \"progress\": 5,\n  \"status\": \"running\"\n}\n");
  EXPECT_EQ(result.err, "operation op-1: running 5%\nError: context canceled\n");
  // A second request would mean that the tool had slept through the signal and polled again.
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
