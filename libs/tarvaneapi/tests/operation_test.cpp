// Following an operation against the fake server: what the callback is told, how each end
// state ends the wait, and cancellation during the pause.
#include "tarvaneapi/operation.hpp"
#include "tarvaneapi/render.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/fake_server.hpp"

namespace tarvaneapi {
namespace {

using ::tarvane::testing::Answer;
using ::tarvane::testing::FakeServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds the same project and operation as the default arguments of Poller::Wait, so the two have
// to change together.
constexpr const char* kPath = "/v1/projects/prj-1/operations/op-1";

// A client aimed at the server that polls every millisecond, and the log of callback calls.
struct Poller {
  // Declared before client, which points at it, so that it is destroyed after the client.
  RequestLimits http{std::chrono::seconds(20)};
  Client client;
  std::vector<std::pair<std::string, std::string>> calls;  // status, rendered progress

  explicit Poller(const FakeServer& server,
                  std::chrono::nanoseconds interval = std::chrono::milliseconds(1)) {
    client.BaseURL = server.URL();
    client.APIKey = "tvk_test";
    // Points into this same object: a copied or moved Poller would still use the limits of the
    // first one.
    client.HTTP = &http;
    client.PollInterval = interval;
  }
  // Records each callback as text, with progress rendered in the short default form, so a missing
  // progress shows as "<nil>". The log keeps growing if one Poller waits more than once.
  std::expected<Object, OperationFailure> Wait(const Context& context, std::string_view id = "op-1",
                                               std::string_view project = "prj-1") {
    return WaitOperation(client, context, project, id,
                         [this](const std::string& status, const Value& progress) {
                           calls.emplace_back(status, Render(progress));
                         });
  }
};

// Queues one answer for each poll, in the order given.
void Script(FakeServer& server, const std::string& path, const std::vector<std::string>& bodies) {
  for (const auto& body : bodies) server.On("GET", path, Answer::JSON(200, body));
}

TEST(WaitOperationTest, ReportsEachChangeOnceOnOneConnection) {
  FakeServer server;
  // Eight answers make five calls. 40 comes three times, the last as 40.0, and is reported once; a
  // null progress equals a missing one and adds nothing. "Succeeded" is a change of status and so
  // is reported, but just the lower-case "succeeded" ends the wait.
  Script(server, kPath,
         {R"({"status":"running","progress":40})", R"({"status":"running","progress":40})",
          R"({"status":"running","progress":40.0})", R"({"status":"running","progress":41})",
          R"({"status":"running"})", R"({"status":"running","progress":null})",
          R"({"status":"Succeeded","progress":null})",
          R"({"status":"succeeded","progress":100,"id":"op-1"})"});
  Context context;
  Poller poller(server);
  auto result = poller.Wait(context);
  // The text after << is evaluated just when the check fails, which matters because error() may
  // not be called on a result that holds a value.
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(Str(*result, "id"), "op-1");
  using Call = std::pair<std::string, std::string>;
  EXPECT_THAT(
      poller.calls,
      ::testing::ElementsAre(Call{"running", "40"}, Call{"running", "41"}, Call{"running", "<nil>"},
                             Call{"Succeeded", "<nil>"}, Call{"succeeded", "100"}));
  auto requests = server.Requests();
  // Polls that report nothing are still requests, so there are eight of these against five calls.
  ASSERT_EQ(requests.size(), 8u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, kPath);
    EXPECT_EQ(request.body, "");
    // The first request sets the connection that the others must reuse, so polling does not open a
    // new one each time.
    EXPECT_EQ(request.connection, requests[0].connection);
  }
}

TEST(WaitOperationTest, EndStates) {
  struct Case {
    std::string name;
    std::string id;
    std::string path;
    std::vector<Answer> answers;
    std::string failure;  // empty: success
    bool operation;       // whether the failure carries the last operation
    bool apiError;        // whether the failure is the API's error record
    // Exact number of requests; it also shows that nothing is polled after the end state.
    size_t polls;
  };
  // The slash in the id has to be sent as %2F, or it would split the id into two path segments.
  const std::string op2 = "/v1/projects/prj-1/operations/op%2F2";
  // The failure carries the operation when the operation itself failed or was cancelled, and its
  // error is then printed as compact JSON, null if there is none. A failed request ends the wait
  // at its first occurrence, without another try, and carries no operation even after a good poll.
  // "FAILED" in capitals is no end state.
  const Case cases[] = {
      {"succeeded at once",
       "op-1",
       kPath,
       {Answer::JSON(200, R"({"status":"succeeded"})")},
       "",
       false,
       false,
       1},
      {"failed, error keys sorted",
       "op-1",
       kPath,
       {Answer::JSON(200, R"({"status":"running"})"),
        Answer::JSON(200, R"({"status":"failed","error":{"b":1,"a":"x"}})")},
       R"(operation op-1 failed: {"a":"x","b":1})",
       true,
       false,
       2},
      {"cancelled without error",
       "op-1",
       kPath,
       {Answer::JSON(200, R"({"status":"cancelled"})")},
       "operation op-1 cancelled: null",
       true,
       false,
       1},
      {"unknown operation",
       "op-1",
       kPath,
       {Answer::JSON(404, R"({"code":"not_found","detail":"no such operation"})")},
       "404 not_found: no such operation",
       false,
       true,
       1},
      {"failed poll after a good one",
       "op-1",
       kPath,
       {Answer::JSON(200, R"({"status":"running"})"), Answer::JSON(500, "")},
       "500 Internal Server Error: ",
       false,
       true,
       2},
      {"id escaped only in the path",
       "op/2",
       op2,
       {Answer::JSON(200, R"({"status":"failed","error":null})")},
       "operation op/2 failed: null",
       true,
       false,
       1},
      {"answers without a status keep waiting",
       "op-1",
       kPath,
       {Answer::JSON(200, "[1,2]"), Answer::JSON(200, "null"), Answer::JSON(200, ""),
        Answer::JSON(200, R"({"status":"FAILED"})"),
        Answer::JSON(200, R"({"status":"succeeded"})")},
       "",
       false,
       false,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps left-over answers and counted requests from reaching the
    // next one.
    FakeServer server;
    for (const auto& answer : c.answers) server.On("GET", c.path, answer);
    Context context;
    Poller poller(server);
    auto result = poller.Wait(context, c.id);
    if (c.failure.empty()) {
      EXPECT_TRUE(result) << result.error().Text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Text(), c.failure);
      EXPECT_EQ(result.error().operation.has_value(), c.operation);
      EXPECT_EQ(result.error().error.APIError() != nullptr, c.apiError);
    }
    EXPECT_EQ(server.Requests().size(), c.polls);
    for (const auto& request : server.Requests()) EXPECT_EQ(request.target, c.path);
  }
}

TEST(WaitOperationTest, FirstPollAlwaysReportsUnlessNothingIsKnown) {
  FakeServer server;
  // Five answers make four calls: null looks the same as [1,2] before it. A status that is a
  // number is reported as its text, here "7", and does not end the wait.
  Script(server, kPath,
         {"[1,2]", "null", R"({"status":"","progress":""})", R"({"status":7})",
          R"({"status":"succeeded"})"});
  Context context;
  Poller poller(server);
  ASSERT_TRUE(poller.Wait(context));
  using Call = std::pair<std::string, std::string>;
  // A body that is not an object has neither status nor progress: "" + "<nil>" is a change.
  EXPECT_THAT(poller.calls, ::testing::ElementsAre(Call{"", "<nil>"}, Call{"", ""},
                                                   Call{"7", "<nil>"}, Call{"succeeded", "<nil>"}));

  FakeServer quiet;
  // Empty status and empty progress equal what the wait starts from, so this first answer is no
  // change and the log begins with the second.
  Script(quiet, kPath, {R"({"status":"","progress":""})", R"({"status":"succeeded"})"});
  Poller second(quiet);
  ASSERT_TRUE(second.Wait(context));
  EXPECT_THAT(second.calls, ::testing::ElementsAre(Call{"succeeded", "<nil>"}));
}

TEST(WaitOperationTest, WorksWithoutCallback) {
  FakeServer server;
  Script(server, kPath, {R"({"status":"running","progress":1})", R"({"status":"cancelled"})"});
  Context context;
  Poller poller(server);
  // The callback is left out, although the first answer is a change that would otherwise be
  // reported.
  auto result = WaitOperation(poller.client, context, "prj-1", "op-1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "operation op-1 cancelled: null");
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(WaitOperationTest, CancellationDuringThePauseEndsTheWaitAtOnce) {
  FakeServer server;
  Script(server, kPath, {R"({"status":"running","progress":5})"});
  Context context;
  // An interval far beyond the test's time limit: only the cancellation can end the pause.
  Poller poller(server, std::chrono::hours(1));
  // The first answer has been read once it is reported; the pause follows. (The server logs a
  // request before its answer is read, too early to cancel on.)
  std::atomic<bool> reported = false;
  // Cancels from a second thread, because this one is blocked inside the wait. The lambda refers
  // to context and reported, so both must outlive the thread.
  std::thread Interrupter([&] {
    while (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    context.Cancel("interrupt signal received");
  });
  auto result = WaitOperation(poller.client, context, "prj-1", "op-1",
                              [&](const std::string&, const Value&) { reported = true; });
  // Comes before the first ASSERT, which leaves the function on failure: destroying a thread that
  // is not joined ends the program.
  Interrupter.join();
  ASSERT_FALSE(result);
  // The text is the same whatever reason Cancel was given, unlike WriteDocument, which returns the
  // reason itself.
  EXPECT_EQ(result.error().Text(), "context canceled");
  EXPECT_EQ(result.error().error.APIError(), nullptr);
  // The last operation read before the cancellation is kept, so a caller can still show how far it
  // came.
  ASSERT_TRUE(result.error().operation);
  EXPECT_EQ(Str(*result.error().operation, "progress"), "5");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(WaitOperationTest, HostileOperationsStillGiveOneCallPerChange) {
  std::string huge(1 << 20, 'e');
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "[";
  for (int i = 0; i < 2000; ++i) deep += "]";
  FakeServer server;
  // Nine answers make eight calls, as the repeated true is silent. The seventh answer changes just
  // the status, to an object, while progress stays 1e21: that alone is a change, and the wait goes
  // on.
  Script(
      server, kPath,
      {R"({"status":"running","progress":true})", R"({"status":"running","progress":true})",
       R"({"status":"running","progress":"half"})", R"({"status":"running","progress":[1,"a"]})",
       R"({"status":"running","progress":{"b":{"c":null}}})",
       R"({"status":"running","progress":1e21})", R"({"status":{"x":1},"progress":1e21})",
       R"({"status":"running","progress":)" + deep + "}",
       R"({"status":"failed","progress":0.5,"error":{"m":")" + huge + R"(","d":)" + deep + "}}"});
  Context context;
  Poller poller(server);
  auto result = poller.Wait(context);
  ASSERT_FALSE(result);
  // The error arrives with m before d and is printed with sorted keys, in full length, despite 1
  // MiB of text and 2000 levels of nesting.
  EXPECT_EQ(result.error().Text(),
            R"(operation op-1 failed: {"d":)" + deep + R"(,"m":")" + huge + R"("})");
  // Has to stop the test if the count is wrong, since the lines below index the calls up to 7.
  ASSERT_EQ(poller.calls.size(), 8u);
  EXPECT_EQ(poller.calls[0].second, "true");
  EXPECT_EQ(poller.calls[1].second, "half");
  EXPECT_EQ(poller.calls[2].second, "[1 a]");
  EXPECT_EQ(poller.calls[3].second, "map[b:map[c:<nil>]]");
  EXPECT_EQ(poller.calls[4].second, "1e+21");
  EXPECT_EQ(poller.calls[5].first, "map[x:1]");
  EXPECT_THAT(poller.calls[6].second, StartsWith("[[[["));
  EXPECT_EQ(poller.calls[7], std::make_pair(std::string("failed"), std::string("0.5")));
}

}  // namespace
}  // namespace tarvaneapi
