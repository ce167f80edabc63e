// Hostile answers and local input, run as the real binary: listings that never end, broken
// framing, floods of trailers, far time limits, closed standard streams, and an interrupt
// during every kind of wait.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_server.hpp"
#include "testing/tunnel_proxy.hpp"
#include "tool_run.hpp"

namespace {

using namespace std::chrono_literals;
using tarvane::testing::Answer;
using tarvane::testing::Child;
using tarvane::testing::FakeServer;
using tarvane::testing::ProcessResult;
using tarvane::testing::Send;
using tarvane::testing::ServerEnvironment;
using tarvane::testing::ToolRun;
using tarvane::testing::TunnelProxy;

// Kills the child when a test's wait for it goes on far too long, so that a hang fails.
class Watchdog {
 public:
  explicit Watchdog(int pid)
      : thread_([this, pid] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, 30s, [this] { return finished_; })) kill(pid, SIGKILL);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// Trailers with distinct names after a chunked body of "{}", sent `perLine` apart (or at once).
std::function<void(const Send&)> trailers(int count, std::chrono::milliseconds perLine = 0ms) {
  return [count, perLine](const Send& send) {
    if (!send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n")) return;
    std::string block;
    for (int i = 0; i < count; ++i) {
      block.append("t").append(std::to_string(i)).append(": v\r\n");
      if (perLine > 0ms || block.size() > 65536 || i + 1 == count) {
        if (!send(block)) return;
        block.clear();
        std::this_thread::sleep_for(perLine);
      }
    }
    send("\r\n");
  };
}

Answer Raw(std::function<void(const Send&)> write) {
  Answer answer;
  answer.raw = std::move(write);
  return answer;
}

class Hostile : public ::testing::Test {
 protected:
  std::vector<std::string> env() const {
    return tool.Environment(ServerEnvironment(server, true, "tvk_k"));
  }
  ProcessResult Run(std::vector<std::string> args) {
    return tool.Run(args, {.env = ServerEnvironment(server, true, "tvk_k")});
  }
  ToolRun tool;
  FakeServer server;
  const std::string url = server.URL();
};

TEST_F(Hostile, AListingThatRepeatsAPageTokenEnds) {
  struct Case {
    std::vector<std::string> tokens;  // of the pages in turn
    std::string repeated;
  };
  const Case cases[] = {{{"same", "same"}, "same"}, {{"a", "b", "c", "b"}, "b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repeated);
    FakeServer fresh;
    for (const auto& token : c.tokens) {
      fresh.On("GET", "/v1/projects/prj-1/volumes",
               Answer::JSON(200, R"({"items":[{"id":"v"}],"nextPageToken":")" + token + "\"}"));
    }
    auto r = tool.Run({"volumes", "list"}, {.env = ServerEnvironment(fresh, true, "tvk_k")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: the listing repeats the page token \"" + c.repeated +
                         "\": its pages never end\n");
    EXPECT_EQ(fresh.Requests().size(), c.tokens.size());
  }
}

TEST_F(Hostile, BrokenFramingAndTrailerFloodsEndCleanly) {
  struct Case {
    std::string name;
    Answer answer;
    int status;
    std::string err;  // a regular expression of standard error
  };
  const Case cases[] = {
      {"two lengths",
       Answer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 3\r\n\r\n{\"a\":1}"), 1,
       "Error: Get \"" + url + "/x\": .*Content-Length.*\n"},
      {"a length past any file",
       Answer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n{}"), 1,
       "Error: Get \"" + url + "/x\": .*Content-Length.*\n"},
      {"50,000 trailers", Raw(trailers(50000)), 0, ""},
      {"trailers beyond the header budget", Raw(trailers(200000)), 1,
       "Error: Get \"" + url + "/x\": answer headers too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.On("GET", "/x", c.answer);
    auto r = Run({"api", "get", "/x"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, ::testing::MatchesRegex(c.err));
    EXPECT_EQ(r.out, c.status == 0 ? "{}\n" : "");
  }
}

// A gzip answer whose HTTP framing is whole but whose compressed stream is not: never taken
// for the whole answer, neither printed nor taken for a listing's last page.
TEST_F(Hostile, ACompressedAnswerCutShortIsAReadFailure) {
  std::string page2 = R"({"items":[)";
  for (int i = 0; i < 200; ++i) {
    if (i > 0) page2.append(",");
    page2.append(R"({"id":"i-)").append(std::to_string(200 + i)).append(R"("})");
  }
  page2.append(R"(],"nextPageToken":"p3"})");
  const std::string gzip = tarvane::testing::Gzip(page2);
  const std::string cut = gzip.substr(0, gzip.size() * 2 / 3);
  auto gzipAnswer = [](const std::string& stream) {
    return Answer::Raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                       std::to_string(stream.size()) + "\r\n\r\n" + stream);
  };

  server.On("GET", "/v1/x", gzipAnswer(cut));
  auto api = Run({"api", "GET", "/v1/x"});
  EXPECT_EQ(api.status, 1);
  EXPECT_EQ(api.out, "");
  EXPECT_EQ(api.err, "Error: unexpected EOF\n");

  server.On("GET", "/v1/y", gzipAnswer(gzip + "\n"));
  auto trailing = Run({"api", "GET", "/v1/y"});
  EXPECT_EQ(trailing.status, 1);
  EXPECT_EQ(trailing.out, "");
  EXPECT_EQ(trailing.err, "Error: gzip: invalid header\n");

  const std::string instances = "/v1/projects/prj-1/instances";
  std::string page1 = R"({"items":[{"id":"i-0"}],"nextPageToken":"p2"})";
  server.On("GET", instances, Answer::JSON(200, page1));
  server.On("GET", instances, gzipAnswer(cut));
  auto list = Run({"instances", "list", "--all"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "Error: unexpected EOF\n");
  EXPECT_EQ(server.Requests().size(), 4u);  // no page after the broken one is asked for
}

// Through a proxy's tunnel the TLS handshake's 10 s begin once the proxy has opened it: a slow
// CONNECT is part of setting up the connection (30 s), and a proxy that never answers ends
// there, in words about the proxy. Both run at once, to keep the test's time to one limit.
TEST_F(Hostile, AProxyTunnelHasTheSetUpTimeAndTheHandshakeItsOwn) {
  FakeServer tls({.tls = true});
  tls.On("GET", "/v1/x", Answer::JSON(200, R"({"through":"tunnel"})"));
  TunnelProxy slow(tls.Port(), 13s);
  TunnelProxy silent(tls.Port(), std::nullopt);
  const std::string api = "https://api.localhost:" + std::to_string(tls.Port());
  auto runThrough = [&](const TunnelProxy& proxy) {
    return tool.Run({"api", "get", "/v1/x", "--api-url", api},
                    {.env = {"TARVANE_API_KEY=tvk_k", "HTTPS_PROXY=" + proxy.URL(),
                             "SSL_CERT_FILE=" + FakeServer::CAFile()}});
  };
  auto started = std::chrono::steady_clock::now();
  ProcessResult throughSilent;
  std::thread other([&] { throughSilent = runThrough(silent); });
  auto throughSlow = runThrough(slow);
  other.join();
  auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(throughSlow.err, "");
  EXPECT_EQ(throughSlow.status, 0);
  EXPECT_EQ(throughSlow.out, "{\n  \"through\": \"tunnel\"\n}\n");
  EXPECT_EQ(throughSilent.status, 1);
  EXPECT_EQ(throughSilent.err,
            "Error: Get \"" + api + "/v1/x\": proxyconnect: no answer from the proxy within 30s\n");
  EXPECT_GE(took, 29s);
  EXPECT_LT(took, 50s);
}

// Fields after a chunked body are trailers, never headers: a redirect needs its Location before
// the body, and an entity tag after it does not replace the version just read.
TEST_F(Hostile, TrailersAreNotTakenForHeaders) {
  auto chunked = [](std::string statusLine, std::string body, std::string trailer) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    // A raw answer ends its connection: said so, the next request takes a new one.
    return Answer::Raw(statusLine + "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       size + "\r\n" + body + "\r\n0\r\n" + trailer + "\r\n\r\n");
  };
  server.On("GET", "/moved", chunked("HTTP/1.1 302 Found", "{}", "Location: /final"));
  auto moved = Run({"api", "get", "/moved"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, "{}\n");
  EXPECT_EQ(server.Requests().size(), 1u);

  const std::string volume = "/v1/projects/prj-1/volumes/v-1";
  server.On("GET", volume,
            chunked("HTTP/1.1 200 OK", R"({"id":"v-1","resourceVersion":"7"})",
                    "ETag: \"from-a-trailer\""));
  server.On("DELETE", volume, Answer::JSON(200, R"({"id":"op-1","status":"succeeded"})"));
  auto deleted = Run({"volumes", "delete", "v-1"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].Header("If-Match"), "\"7\"");
}

TEST_F(Hostile, TimeLimitsBeyondTheClocksRangeAndWhileTrailersArrive) {
  server.On("GET", "/x", Answer::JSON(200, R"({"ok":true})"));
  auto far = Run({"api", "get", "/x", "--timeout", "2562047h47m16s"});
  EXPECT_EQ(far.status, 0) << far.err;
  EXPECT_EQ(far.out, "{\n  \"ok\": true\n}\n");

  server.On("GET", "/slow", Raw(trailers(100000, 5ms)));
  auto slow = Run({"api", "get", "/slow", "--timeout", "1s"});
  EXPECT_EQ(slow.status, 1);
  EXPECT_EQ(slow.err,
            "Error: context deadline exceeded (Client.Timeout or context cancellation while "
            "reading body)\n");
}

// A server that takes the connection and never finishes the TLS handshake: the handshake's own
// limit (10 s) ends the request, long before the 30 s that setting up a connection may take.
TEST_F(Hostile, ATLSHandshakeThatNeverEndsStopsAtItsLimit) {
  tarvane::testing::SilentListener listener;
  const std::string silent = listener.URL();
  auto started = std::chrono::steady_clock::now();
  auto r =
      tool.Run({"api", "get", "/v1/x", "--api-url", silent}, {.env = {"TARVANE_API_KEY=tvk_k"}});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Get \"" + silent + "/v1/x\": TLS handshake timeout\n");
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 25s);
}

// The kept connection dies as the change arrives: the change may have been made, so it is not
// sent again on another connection; the command fails with what ended it.
TEST_F(Hostile, AChangeIsNeverSentTwice) {
  const std::string volume = "/v1/projects/prj-1/volumes/v-1";
  struct Case {
    std::vector<std::string> args;
    std::string method;
  };
  const Case cases[] = {
      {{"volumes", "update", "v-1", "-d", R"({"size":20})"}, "PATCH"},
      {{"volumes", "delete", "v-1"}, "DELETE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    FakeServer fresh;
    fresh.On("GET", volume, Answer::JSON(200, R"({"id":"v-1","resourceVersion":"7"})"));
    fresh.On(c.method, volume, Raw([](const Send&) {}));  // read, then closed unanswered
    fresh.On(c.method, volume, Answer::JSON(200, R"({"id":"op-1","status":"succeeded"})"));
    auto r = tool.Run(c.args, {.env = ServerEnvironment(fresh, true, "tvk_k")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string label = c.method.substr(0, 1) + (c.method == "PATCH" ? "atch" : "elete");
    EXPECT_EQ(r.err,
              "Error: " + label + " \"" + fresh.URL() + volume + "\": Empty reply from server\n");
    auto requests = fresh.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.method);
    EXPECT_EQ(requests[1].connection, requests[0].connection);
  }
}

TEST_F(Hostile, ClosedStandardStreamsAreNotReusedForOtherFiles) {
  const std::string op = "/v1/projects/prj-1/operations/op-1";
  server.On("GET", op, Answer::JSON(200, R"({"id":"op-1","status":"running","progress":1})"));
  server.On("GET", op, Answer::JSON(200, R"({"id":"op-1","status":"succeeded"})"));
  Child child({"/bin/sh", "-c", R"(exec "$0" operations wait op-1 <&- 2>&-)", TARVANE_BINARY},
              {.env = env()});
  Watchdog watchdog(child.Pid());
  for (int i = 0; i < 1000 && server.Requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  // Between the two polls: the closed descriptors hold the null device.
  for (int fd : {0, 2}) {
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(child.Pid()) + "/fd/" +
                                                std::to_string(fd));
    EXPECT_EQ(target, "/dev/null") << fd;
  }
  auto r = child.Finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Every wait ends at once on an interrupt, with the interrupt's error and nothing written.
TEST_F(Hostile, AnInterruptEndsEveryWait) {
  // Twenty members of 9,990 nested arrays print 4 GB.
  std::string deep = "{";
  for (int i = 0; i < 20; ++i)
    deep.append(i ? "," : "")
        .append("\"m")
        .append(std::to_string(i))
        .append("\":")
        .append(std::string(9990, '['))
        .append(std::string(9990, ']'));
  deep += "}";
  server.On("GET", "/deep", Answer::JSON(200, deep));
  server.On("GET", "/trailers", Raw(trailers(100000, 5ms)));

  const std::string fifo = tool.Home() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string binary = TARVANE_BINARY;
  const std::string interrupted = "Error: interrupt signal received\n";
  struct Case {
    std::string name;
    std::string shell;   // run by sh with the tool as "$0" and the FIFO as "$1"
    std::string ready;   // standard output that shows the wait has begun
    std::string answer;  // written to the FIFO before that, if any
  };
  const Case cases[] = {
      {"printing a document", R"(exec "$0" api get /deep)", "[\n", ""},
      {"trailers arriving", R"(exec "$0" api get /trailers)", "", ""},
      {"a body file no one writes", R"(exec "$0" api post /x -f "$1")", "", ""},
      {"a body on standard input", R"(exec "$0" api post /x -f - <"$1")", "", ""},
      {"the first prompt", R"(exec "$0" configure <"$1")", "(tvk_…) [tvk_k]: ", ""},
      {"the second prompt", R"(exec "$0" configure <"$1")", "(prj-…) [prj-1]: ", "tvk_typed\n"},
      {"standard output that no one reads", R"(exec "$0" api get /deep >"$1")", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = server.Requests().size();
    // Held open for writing so that readers of the FIFO wait for data, not for a writer.
    bool redirected = c.shell.find("<\"$1\"") != std::string::npos ||
                      c.shell.find(">\"$1\"") != std::string::npos;
    int writer = redirected ? open(fifo.c_str(), O_RDWR) : -1;
    if (!c.answer.empty()) {
      ASSERT_EQ(write(writer, c.answer.data(), c.answer.size()),
                static_cast<ssize_t>(c.answer.size()));
    }
    std::uint64_t printed = 0;
    Child child({"/bin/sh", "-c", c.shell, binary, fifo},
                {.env = env(), .onOutput = [&](std::string_view b) { printed += b.size(); }});
    Watchdog watchdog(child.Pid());
    if (!c.ready.empty()) {
      ASSERT_TRUE(child.ReadUntil(c.ready));
    }
    if (c.name == "trailers arriving") {
      for (int i = 0; i < 1000 && server.Requests().size() == before; ++i)
        std::this_thread::sleep_for(10ms);
    }
    if (c.shell.find(">\"$1\"") != std::string::npos) {
      // The FIFO is full: the tool waits in a write.
      int queued = 0;
      for (int i = 0; i < 2000 && (ioctl(writer, FIONREAD, &queued) != 0 || queued < 65536); ++i)
        std::this_thread::sleep_for(10ms);
      ASSERT_GE(queued, 65536);
    }
    // Let the wait settle into its blocking call.
    std::this_thread::sleep_for(200ms);
    child.Signal(SIGINT);
    auto r = child.Finish();
    if (writer >= 0) close(writer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, interrupted);
    EXPECT_LT(printed, std::uint64_t{1} << 32);
  }
  // No body was sent, and the configuration was never written.
  for (const auto& request : server.Requests()) EXPECT_NE(request.method, "POST");
  EXPECT_FALSE(std::filesystem::exists(tool.Home() + "/.config/tarvane/config.json"));
}

}  // namespace
