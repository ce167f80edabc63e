/*
 * Runs the command-line tool as a separate process against a scripted HTTP server and checks the
 * output, exit status and requests of the commands that read. A test first gives the server its
 * answers, then runs the tool with environment variables that lead it to that server, and finally
 * compares the printed text and the recorded requests. Answers given for the same method and path
 * are served in the order they were added, and the last one keeps serving further requests until
 * another is added. GoogleTest builds a new fixture for each test, so answers and recorded
 * requests do not pass from one test to the next.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_server.hpp"
#include "tool_run.hpp"

namespace {

using tarvane::testing::Answer;
using tarvane::testing::FakeServer;
using tarvane::testing::ProcessResult;
using tarvane::testing::ServerEnvironment;
using tarvane::testing::ToolRun;

// The project in this path must stay the one that runInProject sets, or the scripted answers would
// not match the requests.
const std::string instances = "/v1/projects/prj-1/instances";

class ReadCommands : public ::testing::Test {
 protected:
  // The caller's entries come first and the server's are appended. The false argument matters to
  // CommandsInAProjectNeedOne, which relies on this environment naming no project.
  ProcessResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    for (auto& entry : ServerEnvironment(server, false)) env.push_back(std::move(entry));
    return tool.Run(args, {.env = env});
  }
  ProcessResult runInProject(std::vector<std::string> args) {
    return Run(std::move(args), {"TARVANE_PROJECT=prj-1"});
  }

  ToolRun tool;
  FakeServer server;
};

// {"items":[{"id":"i-<first>"}, ...],"nextPageToken":"<token>"} with ids of three digits.
std::string PageOfItems(int first, int count, const std::string& token) {
  // The token goes into the JSON text as it is, so it must not hold quotes, backslashes or control
  // characters. An empty token leaves the key out, which marks the last page.
  std::string body = R"({"items":[)";
  for (int i = first; i < first + count; ++i) {
    // The longest int takes 11 characters, so prefix, number and terminator need at most 14 bytes.
    char id[16];
    std::snprintf(id, sizeof id, "i-%03d", i);
    // The std::string around the separator is needed because two C string pointers cannot be
    // added.
    body += std::string(i > first ? "," : "") + R"({"id":")" + id + R"("})";
  }
  body += "]";
  if (!token.empty()) body += R"(,"nextPageToken":")" + token + "\"";
  return body + "}";
}

// Builds the table expected for items that have nothing but an id. The widths hold for three-digit
// ids, so first + count must not go beyond 1000.
std::string TableOfIds(int first, int count) {
  std::string table = "ID     NAME  STATUS  CREATED\n";
  for (int i = first; i < first + count; ++i) {
    char line[32];
    // The 16 blanks are the empty NAME and STATUS cells with their gaps: 2 + 4 + 2 + 6 + 2. The
    // last column is empty and gets no padding of its own.
    std::snprintf(line, sizeof line, "i-%03d%16s\n", i, "");
    table += line;
  }
  return table;
}

TEST_F(ReadCommands, ListFollowsEveryPageInOrderOverOneConnection) {
  // This token holds a space, a slash and a plus sign to show the query escaping: "tok 1/+" must
  // come back as tok+1%2F%2B.
  server.On("GET", instances, Answer::JSON(200, PageOfItems(0, 200, "tok 1/+")));
  server.On("GET", instances, Answer::JSON(200, PageOfItems(200, 200, "t2")));
  server.On("GET", instances, Answer::JSON(200, PageOfItems(400, 50, "")));
  auto r = runInProject({"instances", "list"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, TableOfIds(0, 450));

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, instances + "?pageSize=200");
  EXPECT_EQ(requests[1].target, instances + "?pageSize=200&pageToken=tok+1%2F%2B");
  EXPECT_EQ(requests[2].target, instances + "?pageSize=200&pageToken=t2");
  for (const auto& request : requests) EXPECT_EQ(request.method, "GET");
  // One connection for three requests shows that the tool reuses it between pages.
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ReadCommands, ListWithAllFalseFetchesOnePage) {
  // The page offers a further token, so a single request proves that --all=false stopped the
  // listing rather than the end of the data.
  server.On("GET", instances, Answer::JSON(200, PageOfItems(0, 3, "more")));
  auto r = runInProject({"instances", "list", "--all=false"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, TableOfIds(0, 3));
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ReadCommands, ListLeavesOutItemsThatAreNotObjects) {
  // Numbers, strings, null and arrays are dropped without an error, and the two objects around
  // them keep their order.
  server.On("GET", "/v1/projects/prj-1/volumes",
            Answer::JSON(200, R"({"items":[1,{"id":"i-000"},"x",null,[],{"id":"i-001"}]})"));
  auto r = runInProject({"volumes", "list"});
  EXPECT_EQ(r.out, TableOfIds(0, 2));
}

// The second item lacks a name and a creation time and the third lacks a status, so the table has
// an empty cell in each column after the first. The widths come from the longest cells: 8 for
// i-0a1b2c, 16 for database-primary and 7 for running.
const char* kExampleItems =
    R"({"items":[)"
    R"({"id":"i-0a1b2c","name":"web-1","status":"running","createdAt":"2025-03-14T09:26:53Z"},)"
    R"({"id":"i-77","status":"stopped"},)"
    R"({"id":"i-3f9e","name":"database-primary","createdAt":"2025-03-01T00:00:00Z"}]})";

TEST_F(ReadCommands, ListPrintsTheTableUnlessOutputIsExactlyJson) {
  const std::string table =
      "ID        NAME              STATUS   CREATED\n"
      "i-0a1b2c  web-1             running  2025-03-14T09:26:53Z\n"
      "i-77                        stopped  \n"
      "i-3f9e    database-primary           2025-03-01T00:00:00Z\n";
  // One answer serves the four runs below.
  server.On("GET", instances, Answer::JSON(200, kExampleItems));
  // The first entry spells out its type so that the element type of the list can be deduced; the
  // other braced entries then convert to it. "JSON" in capitals and "yaml" are not errors: they
  // give the table with status 0.
  for (std::vector<std::string> options :
       {std::vector<std::string>{}, {"-o", "table"}, {"--output", "JSON"}, {"-o", "yaml"}}) {
    std::vector<std::string> args{"instances", "list"};
    args.insert(args.end(), options.begin(), options.end());
    auto r = runInProject(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, table) << testing::PrintToString(options);
  }
}

// Cells come from the status's phase, the type when there is no name, and numbers in their
// short form; widths count code points, not bytes.
TEST_F(ReadCommands, ListTableCellTexts) {
  // An empty name counts as no name, so k-1 shows its type. A status object without a phase prints
  // as map[state:ok], whose 13 characters set the STATUS width. The six accented letters take 12
  // bytes but 6 columns, so they get 2 blanks up to the width of "standard" and 2 more as the gap.
  // In the raw literal they are JSON escapes that the tool has to resolve.
  server.On(
      "GET", instances,
      Answer::JSON(200, R"({"items":[)"
                        R"({"id":"k-1","name":"","type":"standard","createdAt":1700000000,)"
                        R"("status":{"phase":"Running","ready":true}},)"
                        R"({"id":42,"name":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",)"
                        R"("status":{"state":"ok"}},)"
                        R"({"id":"k-3","status":"active","createdAt":"2025-01-01T00:00:00Z"}]})"));
  auto r = runInProject({"instances", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID   NAME      STATUS         CREATED\n"
            "k-1  standard  Running        1.7e+09\n"
            "42   \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9    map[state:ok]  \n"
            "k-3            active         2025-01-01T00:00:00Z\n");
}

// The wrapper with "items" is gone, keys come out sorted (b, id, status) although the answer has
// them in another order, and nesting is indented by two spaces.
TEST_F(ReadCommands, ListAsJsonIsOneArrayDocument) {
  server.On(
      "GET", instances,
      Answer::JSON(200, R"({"items":[{"status":{"phase":"Running"},"id":"i-1","b":[1,2]}]})"));
  auto r = runInProject({"instances", "list", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n  {\n    \"b\": [\n      1,\n      2\n    ],\n    \"id\": \"i-1\",\n"
            "    \"status\": {\n      \"phase\": \"Running\"\n    }\n  }\n]\n");
}

TEST_F(ReadCommands, ListOfAnAnswerWithoutItemsIsEmpty) {
  // The empty token ends the listing just as a missing one does, so each run below makes one
  // request.
  server.On("GET", instances, Answer::JSON(200, R"({"nextPageToken":""})"));
  EXPECT_EQ(runInProject({"instances", "list"}).out, "ID  NAME  STATUS  CREATED\n");
  // With no items the JSON form is null, not an empty array; scripts that read the output see this
  // difference.
  EXPECT_EQ(runInProject({"instances", "list", "-o", "json"}).out, "null\n");
  // An answer that is not JSON has no items either.
  server.On("GET", instances, Answer{.headers = {{"Content-Type", "text/plain"}}, .body = "hi"});
  EXPECT_EQ(runInProject({"instances", "list"}).out, "ID  NAME  STATUS  CREATED\n");
}

// The first page arrives whole, yet its 200 rows must not show up: output waits until the last
// page has been read, so a failed listing cannot pass for a short one.
TEST_F(ReadCommands, ListPrintsNothingWhenALaterPageFails) {
  server.On("GET", instances, Answer::JSON(200, PageOfItems(0, 200, "t1")));
  server.On("GET", instances,
            Answer::JSON(500, R"({"status":500,"code":"internal","detail":"boom"})"));
  auto r = runInProject({"instances", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match at the start alone, which makes this a test for
  // the prefix.
  EXPECT_EQ(r.err.rfind("Error: 500 internal: boom", 0), 0u) << r.err;
  EXPECT_EQ(server.Requests().size(), 2u);
}

// The first failure ends the listing at its page: nothing printed, and no later page asked for.
TEST_F(ReadCommands, ListEndsAtTheFirstFailingPage) {
  struct Case {
    std::string name;
    Answer third;  // the answer to the third of five requests
    std::string err;
  };
  // The cut answer promises 99 bytes and delivers 10 before it ends. The last case hands out "t1"
  // again, the token that already led to the second page, so following it would go round in a
  // circle.
  const Case cases[] = {
      {"API error", Answer::JSON(500, R"({"status":500,"code":"internal","detail":"boom"})"),
       "Error: 500 internal: boom\n"},
      {"cut answer", Answer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{\"items\":["),
       "Error: unexpected EOF\n"},
      {"repeated token", Answer::JSON(200, PageOfItems(400, 1, "t1")),
       "Error: the listing repeats the page token \"t1\": its pages never end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case leaves its fourth and fifth answers unserved, so a shared server would hand them to
    // the next case. The request count would add up across cases too.
    FakeServer fresh;
    fresh.On("GET", instances, Answer::JSON(200, PageOfItems(0, 200, "t1")));
    fresh.On("GET", instances, Answer::JSON(200, PageOfItems(200, 200, "t2")));
    fresh.On("GET", instances, c.third);
    // This page and the next are there to be left alone: if the tool read on after the failure,
    // the request count would go past 3.
    fresh.On("GET", instances, Answer::JSON(200, PageOfItems(401, 200, "t4")));
    fresh.On("GET", instances, Answer::JSON(200, PageOfItems(601, 200, "")));
    // No project is added here, so the default form of ServerEnvironment has to supply prj-1 for
    // the paths to match.
    auto r = tool.Run({"instances", "list"}, {.env = ServerEnvironment(fresh)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fresh.Requests().size(), 3u);
  }
}

// Each token is followed as the page's whole read gives it: escapes resolved, the last of
// repeated keys, a number in its text form; one inside an item or a nested object is none.
TEST_F(ReadCommands, ListFollowsEachTokenAsThePageReads) {
  // Page by page, the token is a/b"c written with escapes, an accented letter with a space and a
  // plus sign placed before the items, the second of two equal keys, and the number 7. The last
  // page has tokens just inside an item and inside "page", which do not count, so the listing
  // stops after five requests.
  const std::string pages[] = {
      R"({"items":[{"id":"i-000"}],"nextPageToken":"a\u002Fb\"c"})",
      "{\"nextPageToken\":\"\u00e9 +\",\"items\":[{\"id\":\"i-001\"}]}",
      R"({"items":[{"id":"i-002"}],"nextPageToken":"dup","nextPageToken":"last"})",
      R"({"items":[{"id":"i-003"}],"nextPageToken":7})",
      R"({"items":[{"id":"i-004","nextPageToken":"x"}],"page":{"nextPageToken":"y"}})",
  };
  for (const auto& page : pages) server.On("GET", instances, Answer::JSON(200, page));
  auto r = runInProject({"instances", "list"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, TableOfIds(0, 5));
  std::vector<std::string> queries;
  for (const auto& request : server.Requests()) queries.push_back(request.query);
  // Escaping works on the UTF-8 bytes, so the accented letter becomes %C3%A9. The first query has
  // no token because no page has been read yet.
  EXPECT_EQ(queries,
            (std::vector<std::string>{"pageSize=200", "pageSize=200&pageToken=a%2Fb%22c",
                                      "pageSize=200&pageToken=%C3%A9+%2B",
                                      "pageSize=200&pageToken=last", "pageSize=200&pageToken=7"}));
}

// Forty pages, some slow to come, print in page order over one connection.
TEST_F(ReadCommands, ListOfManyPagesKeepsPageOrder) {
  // 40 pages of 25 give ids 0 to 999, the most that the three-digit ids and the fixed widths of
  // TableOfIds can take.
  constexpr int kPages = 40, kPerPage = 25;
  auto token = [](int page) {
    char text[16];
    std::snprintf(text, sizeof text, "t%d", page);
    return std::string(text);
  };
  for (int i = 0; i < kPages; ++i) {
    // Page i carries the token for page i + 1. The last one, page 39, carries none and so ends the
    // listing.
    Answer page = Answer::JSON(
        200, PageOfItems(i * kPerPage, kPerPage, i + 1 < kPages ? token(i + 1) : std::string()));
    // Delays pages 3, 10, 17, 24, 31 and 38, so that an order depending on arrival time would show
    // up in the output.
    if (i % 7 == 3) page.delay = std::chrono::milliseconds(30);
    server.On("GET", instances, page);
  }
  auto r = runInProject({"instances", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, TableOfIds(0, kPages * kPerPage));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kPages));
  // Starts at 1 because the first request has no token; request i must carry the token that page i
  // - 1 gave.
  for (int i = 1; i < kPages; ++i)
    EXPECT_EQ(requests[i].query, "pageSize=200&pageToken=" + token(i));
  EXPECT_EQ(server.Connections(), 1);
}

// An interrupt while a later page is slow to come ends the listing at once, with that
// request's failure and nothing printed.
TEST_F(ReadCommands, ListEndsAtOnceOnAnInterruptWhileAPageIsSlow) {
  server.On("GET", instances, Answer::JSON(200, PageOfItems(0, 200, "t1")));
  server.On("GET", instances, Answer::JSON(200, PageOfItems(200, 200, "t2")));
  Answer slow = Answer::JSON(200, PageOfItems(400, 1, ""));
  // The delay is three times the 10 seconds allowed below, so a run that waits for the page cannot
  // pass.
  slow.delay = std::chrono::milliseconds(30000);
  server.On("GET", instances, slow);
  // Start leaves the tool running so that the test can signal it; Finish collects its result.
  auto child = tool.Start({"instances", "list"}, {.env = ServerEnvironment(server)});
  // Waits up to 10 seconds for the third request to reach the server. A signal sent earlier would
  // cut off another request, and the error would then name another URL.
  for (int i = 0; i < 1000 && server.Requests().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.Requests().size(), 3u);
  child->Signal(SIGINT);
  auto signalled = std::chrono::steady_clock::now();
  // Finish waits for the process to end, so the time is taken before it and compared after it.
  auto r = child->Finish();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Get \"" + server.URL() + instances +
                       "?pageSize=200&pageToken=t2\": interrupt signal received\n");
}

TEST_F(ReadCommands, CommandsInAProjectNeedOne) {
  // Uses Run rather than runInProject, so no project comes from the environment. The commands
  // stand for a listing, a single read and the kubeconfig, and they must fail before any request
  // goes out.
  for (std::vector<std::string> args : {std::vector<std::string>{"instances", "list"},
                                        {"volumes", "get", "v-1"},
                                        {"kubernetes-clusters", "kubeconfig", "k-1"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no project: pass --project prj-\u2026 or set TARVANE_PROJECT\n");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ReadCommands, GetEscapesTheIdentifierAsOnePathSegment) {
  struct {
    std::string id, path;
  } cases[] = {
      {"i-1", instances + "/i-1"},
      {"a/b", instances + "/a%2Fb"},
      {"a b?c#d%", instances + "/a%20b%3Fc%23d%25"},
      {"..", instances + "/%2E%2E"},
  };
  // Answers whatever path is asked for, so a wrongly escaped path shows up in the comparison of
  // targets below and not as a failed run.
  server.Handle([](const auto&) { return Answer::JSON(200, R"({"id":"x","n":1})"); });
  for (const auto& c : cases) {
    // The table option has no effect on a single resource: the answer is still printed as an
    // indented JSON document with sorted keys.
    auto r = runInProject({"instances", "get", c.id, "-o", "table"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"id\": \"x\",\n  \"n\": 1\n}\n");
    // Calling back() on an empty list is undefined, so the test stops here if no request came.
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().back().target, c.path);
    EXPECT_EQ(server.Requests().back().method, "GET");
  }
}

TEST_F(ReadCommands, GetPrintsNullAndNonJsonAnswersAsDocuments) {
  server.On("GET", instances + "/n", Answer::JSON(200, "null"));
  server.On("GET", instances + "/t",
            Answer{.headers = {{"Content-Type", "text/plain"}}, .body = "plain <text>"});
  EXPECT_EQ(runInProject({"instances", "get", "n"}).out, "null\n");
  EXPECT_EQ(runInProject({"instances", "get", "t"}).out,
            "{\n  \"body\": \"plain \\u003ctext\\u003e\"\n}\n");
}

TEST_F(ReadCommands, KubeconfigWritesTheTextAsReceived) {
  const std::string path = "/v1/projects/prj-1/kubernetes-clusters/k%2F1/kubeconfig";
  server.On("GET", path,
            Answer::JSON(200, R"({"kubeconfig":"apiVersion: v1\nkind: Config","x":1})"));
  // The output option is given to show that it does not matter here. The text is printed without
  // quotes and without an added newline, so it can be redirected straight into a file.
  auto r = runInProject({"kubernetes-clusters", "kubeconfig", "k/1", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "apiVersion: v1\nkind: Config");
  EXPECT_EQ(server.Requests().at(0).target, path);
}

// An empty text, a null and an answer that is not JSON all fall back to printing the whole answer,
// which lets the user see details such as the pending state.
TEST_F(ReadCommands, KubeconfigWithoutTheTextPrintsTheAnswer) {
  const std::string path = "/v1/projects/prj-1/kubernetes-clusters/k-1/kubeconfig";
  server.On("GET", path, Answer::JSON(200, R"({"kubeconfig":"","state":"pending"})"));
  EXPECT_EQ(runInProject({"kubernetes-clusters", "kubeconfig", "k-1"}).out,
            "{\n  \"kubeconfig\": \"\",\n  \"state\": \"pending\"\n}\n");
  server.On("GET", path, Answer::JSON(200, R"({"kubeconfig":null})"));
  EXPECT_EQ(runInProject({"kubernetes-clusters", "kubeconfig", "k-1"}).out,
            "{\n  \"kubeconfig\": null\n}\n");
  server.On("GET", path, Answer{.headers = {{"Content-Type", "text/plain"}}, .body = "oops"});
  EXPECT_EQ(runInProject({"kubernetes-clusters", "kubeconfig", "k-1"}).out,
            "{\n  \"body\": \"oops\"\n}\n");
}

TEST_F(ReadCommands, ProjectsListsTheFirstPageWithoutAProject) {
  server.On("GET", "/v1/projects",
            Answer::JSON(200, R"({"items":[{"id":"prj-1","name":"main","status":"active"}],)"
                              R"("nextPageToken":"more"})"));
  // The second run names another project, yet both must send the same request: this listing is not
  // bound to a project. The token "more" is not followed either.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"projects"}, {"projects", "-p", "prj-other"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "ID     NAME  STATUS  CREATED\n"
              "prj-1  main  active  \n");
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.target, "/v1/projects?pageSize=200");
}

// A project is set so that its absence cannot be the reason for the failure. The cases cover too
// few and too many arguments.
TEST_F(ReadCommands, ArgumentCountsAreCheckedBeforeAnyRequest) {
  for (std::vector<std::string> args : {std::vector<std::string>{"volumes", "get"},
                                        {"volumes", "get", "a", "b"},
                                        {"instances", "list", "x"},
                                        {"projects", "x"},
                                        {"kubernetes-clusters", "kubeconfig"}}) {
    auto r = runInProject(args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(server.Requests().empty());
}

// Whatever the items hold, listing them ends well and writes one header.
TEST_F(ReadCommands, ListSurvivesHostileItems) {
  // Builds a status nested 5000 objects deep around the number 1. Code that recurses per level is
  // put under strain when it parses, formats or frees such a value.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += R"({"phase":)";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += "}";
  // 4 << 20 is 4194304 bytes. The text is used for both the name and the status of one item.
  std::string huge(4 << 20, 'h');
  // The first item holds control characters, line breaks and a terminal escape sequence. The later
  // ones have no id and give the status as booleans, extreme numbers, arrays and odd phases.
  std::string body = R"({"items":[)"
                     R"({"id":"\u0000\u0001\t\u000b\f\r\n\u001b[31m","name":"\u0085\u2028"},)"
                     R"({"id":"big","name":")" +
                     huge + R"(","status":")" + huge + R"("},)" + R"({"id":"deep","status":)" +
                     deep +
                     R"(},)"
                     R"({"status":true},{"status":-0.0},{"status":1e308},{"status":[[],{}]},)"
                     R"({"status":{"phase":{"a":[null]}}},{"status":{"phase":null}}]})";
  server.On("GET", instances, Answer::JSON(200, body));
  for (const char* output : {"table", "json"}) {
    auto r = runInProject({"instances", "list", "-o", output});
    // The error text is cut to 200 characters so that a failure does not flood the log.
    EXPECT_EQ(r.status, 0) << output << ": " << r.err.substr(0, 200);
    // More than 8388608 bytes must come out, which shows that neither copy of the long text was
    // shortened.
    EXPECT_GT(r.out.size(), 2 * huge.size()) << output;
  }
}

}  // namespace
