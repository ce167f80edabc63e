// The HTTPS layer under Do: compression and the answer cap, time limits, cancellation,
// connection reuse, TLS, and servers that misbehave.
#include <dlfcn.h>

#include <cstdlib>
#include <thread>

#include "client_support.hpp"
#include "transport/curl_library.hpp"
#include "transport/url_curl.hpp"

namespace tarvaneapi {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using fake::FakeServer;
using fake::ServerOptions;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FailureText;
using testsupport::ScopedEnv;
using testsupport::TestClient;

// Drives Client::Do against FakeServer instances that answer slowly, wrongly or without end, and
// compares the result or the exact failure text. The wording carries a rule that runs through the
// tests: a failure before the body starts with the method and URL, and one while reading the body
// gives the cause alone. Time limits come from the client or from the Context, which another
// thread may also cancel. The last tests look at the loaded libcurl itself.
constexpr const char* kHeadersTimeout =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
// Used without a method and URL in front, because the headers have already arrived when it occurs.
constexpr const char* kBodyTimeout =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";

TEST(CompressionTest, AsksForGzipUnlessTheCallerNamesAnEncoding) {
  FakeServer server;
  Answer answer = Answer::JSON(200, R"({"name":"compressed"})");
  answer.gzip = true;
  server.On("GET", "/v1/x", answer);
  Context context;
  TestClient client(server.URL());

  auto decoded = client->Do(context, "GET", "/v1/x");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Str(decoded->body, "name"), "compressed");
  // The caller named no encoding here, so the request for gzip was added on its behalf, and the
  // answer was decompressed on its behalf too.
  EXPECT_THAT(server.Requests().back().Header("Accept-Encoding"), HasSubstr("gzip"));

  // A caller that asks for gzip itself gets the compressed bytes as they came.
  auto raw = client->Do(context, "GET", "/v1/x", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(raw);
  // These two bytes open a gzip stream. Compressed bytes are not JSON, so the answer is found as
  // text under the key body.
  EXPECT_THAT(Str(raw->body, "body"), StartsWith("\x1f\x8b"));

  // The lower-case name shows that the caller's header is recognised whatever its case, and that
  // its value replaces the default.
  auto identity = client->Do(context, "GET", "/v1/x", {{"accept-encoding", "identity"}});
  ASSERT_TRUE(identity);
  EXPECT_EQ(Str(identity->body, "name"), "compressed");
  EXPECT_EQ(server.Requests().back().Header("Accept-Encoding"), "identity");
}

TEST(CompressionTest, AStreamCutShortBrokenOrFollowedByBytesIsAReadFailure) {
  std::string text = R"({"items":[)";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) text.append(",");
    text.append(R"({"id":"i-)").append(std::to_string(i)).append(R"("})");
  }
  text.append(R"(],"nextPageToken":"p2"})");
  // Compressed once from a long listing, so that the cut at two thirds falls well inside the
  // compressed data.
  const std::string gzip = fake::Gzip(text);
  std::string badCheck = gzip;
  // A gzip stream ends with a four-byte CRC and a four-byte length. Seven bytes from the end is
  // the second CRC byte, and flipping one bit makes the check value differ while the data still
  // unpacks.
  badCheck[badCheck.size() - 7] ^= 0x01;
  struct Case {
    const char* name;
    std::string stream;
    std::string failure;
  };
  // Without the trailer the JSON can be unpacked completely, yet the answer must still fail. Bytes
  // after the trailer are taken for the start of another gzip member, which <html> is not.
  const Case cases[] = {
      {"cut at two thirds", gzip.substr(0, gzip.size() * 2 / 3), "unexpected EOF"},
      {"without its trailer", gzip.substr(0, gzip.size() - 8), "unexpected EOF"},
      {"check value wrong", badCheck, "gzip: invalid checksum"},
      {"followed by other bytes", gzip + "<html>", "gzip: invalid header"},
  };
  // The HTTP framing is whole every time: by its length, and in chunks with the last chunk.
  for (bool chunked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (chunked ? ", chunked" : ", by length"));
      std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
          "Content-Encoding: gzip\r\n";
      std::string body = c.stream;
      if (chunked) {
        char size[32];
        // A chunk's size is written in hexadecimal. The whole stream goes out as one chunk,
        // followed by the zero-size chunk that ends the body.
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        head += "Transfer-Encoding: chunked\r\n\r\n" + std::string(size);
        body += "\r\n0\r\n\r\n";
      } else {
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      }
      FakeServer server;
      server.On("GET", "/x", Answer::Raw(head + body));
      Context context;
      auto result = TestClient(server.URL())->Do(context, "GET", "/x");
      // A read failure: no method and URL in front, and never an answer.
      EXPECT_EQ(FailureText(result), c.failure);
    }
  }
}

TEST(AnswerCapTest, CutsLongBodiesAfterDecompressionWithoutError) {
  struct Case {
    const char* name;
    bool gzip;
    bool endless;
    std::uint64_t fill;
  };
  // The body is one brace plus the fill, so a fill of kMaxAnswerBytes - 1 reaches the cap exactly.
  // The gzip row unpacks to 1 MiB and one byte more than the cap, although its compressed form is
  // far smaller; a cap on received bytes would miss it.
  const Case cases[] = {
      {"exactly the cap", false, false, kMaxAnswerBytes - 1},
      {"endless", false, true, 0},
      {"gzip bomb", true, false, kMaxAnswerBytes + (1 << 20)},
  };
  for (const Case& c : cases) {
    FakeServer server;
    Answer answer = Answer::JSON(200, "{");  // a JSON object cut short is not JSON
    answer.fill = c.fill;
    answer.endless = c.endless;
    answer.gzip = c.gzip;
    server.On("GET", "/big", answer);
    Context context;
    auto result = TestClient(server.URL())->Do(context, "GET", "/big");
    ASSERT_TRUE(result) << c.name << ": " << result.error().Text();
    const std::string& body = result->body.Get("body").AsText();
    EXPECT_EQ(body.size(), kMaxAnswerBytes) << c.name;
    // The brace in front and filler at the end show that the start of the body is what was kept.
    EXPECT_EQ(body.front(), '{');
    EXPECT_EQ(body.back(), 'x');
  }
}

TEST(TimeLimitTest, EndsTheWaitForHeadersAndTheBody) {
  FakeServer server;
  Answer slowHeaders = Answer::JSON(200, "{}");
  // The waits are far longer than the client's 150ms, so an answer cannot arrive before the limit.
  slowHeaders.delay = 10s;
  Answer stalledBody = Answer::JSON(200, R"({"a":1})");
  stalledBody.stall = 10s;
  server.On("GET", "/headers", slowHeaders);
  server.On("GET", "/body", stalledBody);
  // The failure text below writes patch as Patch and gives the URL that the redirect led to, not
  // the one first asked for.
  server.On("patch", "/redirect", Answer::Redirect(302, "/headers"));
  Context context;
  TestClient client(server.URL(), 150ms);
  EXPECT_EQ(FailureText(client->Do(context, "GET", "/headers")),
            "Get \"" + server.URL() + "/headers\": " + kHeadersTimeout);
  EXPECT_EQ(FailureText(client->Do(context, "GET", "/body")), kBodyTimeout);
  // The limit covers the whole chain; the text names the request that was waiting.
  EXPECT_EQ(FailureText(client->Do(context, "patch", "/redirect")),
            "Patch \"" + server.URL() + "/headers\": " + kHeadersTimeout);
}

TEST(TimeLimitTest, ZeroOrLessMeansNoLimit) {
  FakeServer server;
  Answer slow = Answer::JSON(200, R"({"ok":true})");
  slow.delay = 50ms;
  server.On("GET", "/slow", slow);
  Context context;
  // The answer takes 50ms, so a limit of zero taken literally would have ended the call first.
  for (auto limit : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1s)}) {
    auto result = TestClient(server.URL(), limit)->Do(context, "GET", "/slow");
    ASSERT_TRUE(result);
    EXPECT_EQ(Str(result->body, "ok"), "true");
  }
}

TEST(TimeLimitTest, ContextDeadlineIsTheCause) {
  FakeServer server;
  Answer slow = Answer::JSON(200, "{}");
  slow.delay = 10s;
  server.On("GET", "/slow", slow);
  // The deadline belongs to the Context here, so the expected text has no Client.Timeout part.
  auto context = Context::WithTimeout(100ms);
  EXPECT_EQ(FailureText(TestClient(server.URL())->Do(context, "GET", "/slow")),
            "Get \"" + server.URL() + "/slow\": context deadline exceeded");
}

// Another thread stands in for the console's interrupt.
class CancellationTest : public ::testing::Test {
 protected:
  // Starts a DELETE and cancels its Context from a second thread while Do is waiting, then returns
  // the failure text. A null cause gives the default text, context canceled.
  std::string CancelDuring(const std::string& path, const char* cause) {
    Context context;
    // Counted before the thread starts, because a test may call this twice on the same server and
    // the earlier request stays in the list.
    const std::size_t before = server_.Requests().size();
    std::thread Interrupt([&] {
      // Cancel once the request has reached the server.
      while (server_.Requests().size() == before) std::this_thread::sleep_for(5ms);
      // Leaves time for the headers of /body to reach the client, so that the cancellation falls
      // in the body and not before it.
      std::this_thread::sleep_for(20ms);
      context.Cancel(cause);
    });
    auto result = TestClient(server_.URL())->Do(context, "DELETE", path);
    // The thread uses context and before by reference, so it must end before they go out of scope.
    Interrupt.join();
    return FailureText(result);
  }

  // The 20s waits far outlast the cancellation, so the call ends by the cancel and not by an
  // answer.
  void SetUp() override {
    Answer slowHeaders = Answer::JSON(200, "{}");
    slowHeaders.delay = 20s;
    Answer stalledBody = Answer::JSON(200, "{}");
    stalledBody.stall = 20s;
    server_.On("DELETE", "/headers", slowHeaders);
    server_.On("DELETE", "/body", stalledBody);
  }

  // GoogleTest builds a new fixture for each test, so the request list starts empty, which the
  // check that nothing was sent relies on.
  FakeServer server_;
};

TEST_F(CancellationTest, WhileAwaitingHeadersNamesMethodUrlAndCause) {
  EXPECT_EQ(CancelDuring("/headers", "interrupt signal received"),
            "Delete \"" + server_.URL() + "/headers\": interrupt signal received");
}

TEST_F(CancellationTest, WhileReadingTheBodyGivesTheCauseAlone) {
  EXPECT_EQ(CancelDuring("/body", "interrupt signal received"), "interrupt signal received");
  EXPECT_EQ(CancelDuring("/body", nullptr), "context canceled");
}

TEST_F(CancellationTest, AnEndedContextSendsNothing) {
  Context context;
  // Cancelled before Do is called. The failure still names the method and URL, as for a request
  // awaiting its headers.
  context.Cancel();
  EXPECT_EQ(FailureText(TestClient(server_.URL())->Do(context, "GET", "/headers")),
            "Get \"" + server_.URL() + "/headers\": context canceled");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(ConnectionTest, ReusesOneConnectionAcrossCalls) {
  FakeServer server;
  Context context;
  TestClient client(server.URL());
  for (int i = 0; i < 4; ++i) {
    // Switches between GET and POST to show that a change of method does not cost a new
    // connection.
    ASSERT_TRUE(client->Do(context, i % 2 ? "POST" : "GET", "/v1/x", {}, std::nullopt));
  }
  ASSERT_TRUE(TestClient(server.URL())->Do(context, "GET", "/v1/x"));  // another Client too
  for (const auto& request : server.Requests()) EXPECT_EQ(request.connection, 1);
  EXPECT_EQ(server.Connections(), 1);
}

TEST(TlsTest, TrustsTheCertificateFileNamedByTheEnvironment) {
  FakeServer server(ServerOptions{.tls = true});
  server.On("GET", "/v1/x", Answer::JSON(200, R"({"secure":true})"));
  Context context;
  {
    // The inner scope puts the variable back before the second half of the test, which needs the
    // certificate to be unknown.
    ScopedEnv trust("SSL_CERT_FILE", FakeServer::CAFile());
    // The certificate has to be valid for the address as well as for the name.
    for (const char* host : {"127.0.0.1", "localhost"}) {
      auto result = TestClient(server.URL(host))->Do(context, "GET", "/v1/x");
      ASSERT_TRUE(result) << result.error().Text();
      EXPECT_EQ(Str(result->body, "secure"), "true");
    }
  }
  // Without the file, nothing vouches for the test server's certificate, so the call must fail on
  // verification.
  ScopedEnv system("SSL_CERT_FILE", std::nullopt);
  std::string text = FailureText(TestClient(server.URL())->Do(context, "GET", "/v1/x"));
  EXPECT_THAT(text, StartsWith("Get \"" + server.URL() + "/v1/x\": "));
  EXPECT_THAT(text, HasSubstr("certificate"));
}

TEST(HostileServerTest, NeverCrashesAndFailsCleanly) {
  struct Case {
    const char* name;
    std::function<void(const fake::Send&)> answer;
    bool inBody;  // the failure comes while reading the body
  };
  // What decides inBody is whether the blank line after the headers was sent. The broken gzip row
  // delivers exactly the ten bytes it promises, so its fault shows up in decoding and not in the
  // framing.
  const Case cases[] = {
      {"endless headers",
       [](const fake::Send& send) {
         if (!send("HTTP/1.1 200 OK\r\n")) return;
         const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
         // Stops when send reports failure, as when the client hangs up. The count bounds the loop
         // anyway, at about 1 GB of 1012-byte lines.
         for (int i = 0; i < 1000000 && send(line); ++i) {
         }
       },
       false},
      {"one endless header line",
       [](const fake::Send& send) {
         // This line never ends, so a limit that counts finished header lines would not stop it;
         // the bytes have to be counted as they come.
         if (!send("HTTP/1.1 200 OK\r\nX-Long: ")) return;
         const std::string chunk(65536, 'b');
         for (int i = 0; i < 100000 && send(chunk); ++i) {
         }
       },
       false},
      {"garbage status line", [](const fake::Send& send) { send("NOT HTTP AT ALL\r\n\r\n{}"); },
       false},
      {"status not a number",
       [](const fake::Send& send) { send("HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\n{}"); },
       false},
      {"nothing at all", [](const fake::Send&) {}, false},
      {"headers cut short",
       [](const fake::Send& send) {
         send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Len");
       },
       false},
      {"headers without their end",
       [](const fake::Send& send) { send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"); }, false},
      {"body cut short",
       [](const fake::Send& send) {
         // Promises 100 bytes and sends five.
         send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
       },
       true},
      {"broken chunks",
       [](const fake::Send& send) {
         // The size zz is not hexadecimal, so the body fails at its first chunk, after complete
         // headers.
         send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n");
       },
       true},
      {"broken gzip",
       [](const fake::Send& send) {
         send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n0123456789");
       },
       true},
  };
  for (const Case& c : cases) {
    FakeServer server;
    Answer answer;
    answer.raw = c.answer;
    server.On("GET", "/x", answer);
    Context context;
    std::string text = FailureText(TestClient(server.URL())->Do(context, "GET", "/x"));
    if (c.inBody) {
      // The missing prefix is what shows that the headers were accepted and that reading the body
      // failed.
      EXPECT_THAT(text, ::testing::Not(StartsWith("Get "))) << c.name;
    } else {
      EXPECT_THAT(text, StartsWith("Get \"" + server.URL() + "/x\": ")) << c.name;
    }
  }
  // The cut-short body reads as an unexpected end.
  FakeServer server;
  server.On("GET", "/x", Answer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{}"));
  Context context;
  EXPECT_EQ(FailureText(TestClient(server.URL())->Do(context, "GET", "/x")), "unexpected EOF");
}

TEST(HostileServerTest, TheAnswersLengthMustBeOneNumber) {
  struct Case {
    std::string lengths;  // header lines before a body of 7 bytes
    bool fails;
  };
  // Repeated lengths are accepted when they agree, on separate lines or in one list, and then
  // count as one. Differing values, a negative one and one too large for 64 bits fail, even where
  // one of the values is the true 7.
  const Case cases[] = {
      {"Content-Length: 7\r\nContent-Length: 3\r\n", true},  {"Content-Length: 7, 3\r\n", true},
      {"Content-Length: 99999999999999999999999\r\n", true}, {"Content-Length: -7\r\n", true},
      {"Content-Length: 7\r\ncontent-length: 7\r\n", false}, {"Content-Length: 7 , 7\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lengths);
    FakeServer server;
    server.On("GET", "/x", Answer::Raw("HTTP/1.1 200 OK\r\n" + c.lengths + "\r\n{\"a\":1}"));
    Context context;
    auto result = TestClient(server.URL())->Do(context, "GET", "/x");
    if (!c.fails) {
      ASSERT_TRUE(result) << FailureText(result);
      EXPECT_EQ(Str(result->body, "a"), "1");
    } else {
      // The transport may name the fault in its own words.
      EXPECT_THAT(FailureText(result),
                  ::testing::MatchesRegex("Get \"" + server.URL() + "/x\": .*Content-Length.*"));
    }
  }
}

// Trailers after a chunked body: distinct names, each line about 11 bytes.
std::function<void(const fake::Send&)> trailers(int count) {
  // Sends a complete two-byte chunked body and then count trailer lines. The count is captured by
  // value because the returned function runs after this one has returned.
  return [count](const fake::Send& send) {
    if (!send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n")) return;
    std::string block;
    for (int i = 0; i < count; ++i) {
      block.append("t").append(std::to_string(i)).append(": v\r\n");
      // Sends in batches of about 64 KiB instead of line by line. The second condition sends the
      // last, smaller batch.
      if (block.size() > 65536 || i + 1 == count) {
        if (!send(block)) return;
        block.clear();
      }
    }
    // The blank line ends the trailers and with them the answer.
    send("\r\n");
  };
}

TEST(HostileServerTest, TrailersCountAgainstTheHeaderBudget) {
  FakeServer server;
  Answer some, tooMany;
  // The 50000 lines come to about 539 kB and must pass; the 200000 lines come to about 2.3 MB and
  // must not. The budget has to lie between the two.
  some.raw = trailers(50000);
  tooMany.raw = trailers(200000);
  server.On("GET", "/some", some);
  server.On("GET", "/too-many", tooMany);
  Context context;
  auto read = TestClient(server.URL())->Do(context, "GET", "/some");
  ASSERT_TRUE(read) << FailureText(read);
  // Read and counted, but not taken for headers.
  EXPECT_EQ(read->header.Get("t49999"), "");
  // The body was already complete, yet the failure is worded like one in the headers, with the
  // method and URL in front.
  EXPECT_EQ(FailureText(TestClient(server.URL())->Do(context, "GET", "/too-many")),
            "Get \"" + server.URL() + "/too-many\": answer headers too large");
}

TEST(HostileServerTest, InvalidUtf8PassesThroughUnchanged) {
  FakeServer server;
  // Holds a lead byte without its continuation, two bytes that UTF-8 does not use, and an encoded
  // surrogate. Replacing any of them would change the text and fail the comparisons.
  const std::string bytes = "\xc3\x28\xff\xfe\xed\xa0\x80";
  Answer answer = Answer::JSON(200, bytes);
  answer.headers = {{"X-Odd", bytes}};
  server.On("GET", "/ok", answer);
  // The spaces around the bytes are missing from the expected Detail: an error text is trimmed,
  // but its invalid bytes stay.
  Answer failed = Answer::JSON(500, " " + bytes + " ");
  server.On("GET", "/fail", failed);
  Context context;
  TestClient client(server.URL());
  auto ok = client->Do(context, "GET", "/ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(Str(ok->body, "body"), bytes);
  EXPECT_EQ(ok->header.Get("X-Odd"), bytes);
  auto fail = client->Do(context, "GET", "/fail");
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().APIError()->Detail, bytes);
}

// A libcurl older than 7.80 gives no text for a URL error: the tool's own copy of the texts
// says what a newer one says.
TEST(OldLibcurlTest, UrlErrorTextsAreLibcurlsOwn) {
  auto curl = transport::LoadCurl();
  ASSERT_TRUE(curl) << curl.error();
  // The function pointer is null when the loaded libcurl lacks url_strerror, and then there is
  // nothing to compare with.
  if (!(*curl)->url_strerror) GTEST_SKIP() << "this libcurl has no texts to compare with";
  // Counts in int because an enum has no increment, and casts back for the calls.
  for (int code = CURLUE_OK; code <= CURLUE_BAD_USER; ++code) {
    EXPECT_STREQ(transport::UrlErrorText(static_cast<CURLUcode>(code)),
                 (*curl)->url_strerror(static_cast<CURLUcode>(code)))
        << code;
  }
}

// The libcurl loaded is the one the build's headers come from, or, in a run against another
// (LD_LIBRARY_PATH), the version that the run names in TARVANE_EXPECT_LIBCURL.
TEST(OldLibcurlTest, LoadsTheLibcurlTheRunNames) {
  const char* named = std::getenv("TARVANE_EXPECT_LIBCURL");
  const char* expected = named ? named : LIBCURL_VERSION;
  // Has to come first: RTLD_NOLOAD below gives a handle only to a library that is already in the
  // process.
  ASSERT_TRUE(transport::LoadCurl());
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  // Looked up through the handle, so that the answer comes from the loaded library and not from
  // the headers used in the build.
  auto version = reinterpret_cast<char* (*)()>(dlsym(handle, "curl_version"));
  ASSERT_NE(version, nullptr);
  // The space after the version makes the match exact: 8.1.1 would otherwise also accept 8.1.10.
  EXPECT_THAT(version(), StartsWith(std::string("libcurl/") + expected + " "));
  // Gives back the reference that dlopen added, which it does even with RTLD_NOLOAD.
  dlclose(handle);
}

}  // namespace
}  // namespace tarvaneapi
