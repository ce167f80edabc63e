// Following pages in process, against the fake server: how far the fetcher runs ahead of a
// reader that is slow, and how a failure on either side ends the listing with no thread left.
#include "follow_pages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tarvaneapi/render.hpp"
#include "testing/fake_server.hpp"

namespace tarvane {
namespace {

using namespace std::chrono_literals;
using tarvane::testing::Answer;
using tarvane::testing::FakeServer;
using tarvaneapi::Context;
using tarvaneapi::RawResponse;

using tarvaneapi::Str;

constexpr int kPages = 20;

// Serves page N at /p?N (the first at /p?) with `pad` bytes of items; each page names the
// next, the last none.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override { Serve(100); }
  void Serve(std::size_t pad, int pages = kPages) {
    server.Handle([pad, pages](const tarvane::testing::Request& request) {
      int page = request.query.empty() ? 0 : std::stoi(request.query);
      std::string body = R"({"items":[{"id":"i-)" + std::to_string(page) + R"(","pad":")" +
                         std::string(pad, 'x') + "\"}]";
      if (page + 1 < pages) body += R"(,"nextPageToken":")" + std::to_string(page + 1) + "\"";
      return Answer::JSON(200, body + "}");
    });
  }
  std::expected<RawResponse, std::string> Fetch(const Context& context, const std::string& token) {
    auto answer = client.Fetch(context, "GET", "/p?" + token);
    if (!answer) return std::unexpected(answer.error().Text());
    return std::move(*answer);
  }
  // Waits for the server to have seen `count` requests, and a little longer for any more.
  std::size_t RequestsSettledAt(std::size_t count) {
    for (int i = 0; i < 500 && server.Requests().size() < count; ++i)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    return server.Requests().size();
  }

  FakeServer server;
  tarvaneapi::RequestLimits limits{20s};
  tarvaneapi::Client client{.BaseURL = server.URL(), .APIKey = "tvk_test", .HTTP = &limits};
  Context context;
  FetchPage fetch = [this](const Context& c, const std::string& token) { return Fetch(c, token); };
};

// The ids of a page's items, in order.
std::vector<std::string> Ids(RawResponse page) {
  std::vector<std::string> ids;
  auto body = tarvaneapi::ReadResponse(std::move(page)).body;
  for (const auto& item : body.Get("items").AsArray()) ids.push_back(Str(item.AsObject(), "id"));
  return ids;
}

std::vector<std::string> FirstIds(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back("i-" + std::to_string(i));
  return ids;
}

// While the reader is held on the first page, the fetcher stops a few pages ahead, or as soon
// as the pages not yet read hold some MiB.
TEST_F(Pages, TheFetcherStaysAFewPagesOrMiBAhead) {
  struct Case {
    std::size_t pad;
    std::size_t requests;  // made while the reader holds the first page
  };
  for (const Case& c : {Case{100, 5}, Case{3 << 20, 2}}) {
    SCOPED_TRACE(c.pad);
    Serve(c.pad);
    const std::size_t before = server.Requests().size();
    std::atomic<bool> hold = true;
    std::vector<std::string> ids;
    std::thread release([&] {
      EXPECT_EQ(RequestsSettledAt(before + c.requests), before + c.requests);
      hold = false;
    });
    auto followed = FollowPages(context, true, fetch, [&](RawResponse page) {
      while (hold) std::this_thread::sleep_for(1ms);
      for (auto& id : Ids(std::move(page))) ids.push_back(std::move(id));
    });
    release.join();
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(ids, FirstIds(kPages));
    EXPECT_EQ(server.Requests().size(), before + kPages);
  }
}

// A failure while fetching page 3 ends the listing once pages 1 and 2 are read: a failure
// text as the result, an exception thrown out of FollowPages. Page 4 is never asked for.
TEST_F(Pages, AFetchFailureEndsTheListingAfterThePagesBeforeIt) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    const std::size_t before = server.Requests().size();
    FetchPage failThird = [&](const Context& c,
                              const std::string& token) -> std::expected<RawResponse, std::string> {
      if (token != "2") return Fetch(c, token);
      if (throws) throw std::bad_alloc();
      return std::unexpected("the third page failed");
    };
    std::vector<std::string> ids;
    auto follow = [&] {
      return FollowPages(context, true, failThird, [&](RawResponse page) {
        for (auto& id : Ids(std::move(page))) ids.push_back(std::move(id));
      });
    };
    if (throws) {
      EXPECT_THROW(follow(), std::bad_alloc);
    } else {
      EXPECT_EQ(follow(), std::unexpected("the third page failed"));
    }
    EXPECT_EQ(ids, FirstIds(2));
    EXPECT_EQ(server.Requests().size(), before + 2);
  }
}

// A reader that fails ends the listing at once although the next page is slow to come: the
// request in flight ends (its context does, not the command's), and no thread is left.
TEST_F(Pages, AReaderThatThrowsEndsTheRequestInFlight) {
  std::atomic<bool> waiting = false;
  std::string cause;
  FetchPage slowThird = [&](const Context& c,
                            const std::string& token) -> std::expected<RawResponse, std::string> {
    if (token != "2") return Fetch(c, token);
    waiting = true;
    c.Sleep(60s);
    cause = c.Cause();
    return std::unexpected(cause);
  };
  int read = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(FollowPages(context, true, slowThird,
                           [&](RawResponse) {
                             if (++read < 2) return;
                             while (!waiting) std::this_thread::sleep_for(1ms);
                             throw std::bad_alloc();
                           }),
               std::bad_alloc);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_NE(cause, "");
  EXPECT_FALSE(context.Done());
}

// An interrupt while the fetcher is ahead: the pages not yet read stay unread, and the
// listing ends with the next request's failure, or with the interrupt itself when every
// request had been made.
TEST_F(Pages, AnInterruptLeavesThePagesAheadUnread) {
  struct Case {
    int pages;
    std::size_t ahead;  // requests made while the reader holds the first page
    std::string failure;
  };
  const Case cases[] = {
      {kPages, 5, "Get \"" + server.URL() + "/p?5\": interrupt signal received"},
      {3, 3, "interrupt signal received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    Context interrupted;
    Serve(100, c.pages);
    const std::size_t before = server.Requests().size();
    std::vector<std::string> ids;
    auto followed = FollowPages(interrupted, true, fetch, [&](RawResponse page) {
      if (ids.empty()) {
        EXPECT_EQ(RequestsSettledAt(before + c.ahead), before + c.ahead);
        interrupted.Cancel("interrupt signal received");
      }
      for (auto& id : Ids(std::move(page))) ids.push_back(std::move(id));
    });
    EXPECT_EQ(followed, std::unexpected(c.failure));
    EXPECT_EQ(ids, FirstIds(1));
    EXPECT_EQ(server.Requests().size(), before + c.ahead);
  }
}

}  // namespace
}  // namespace tarvane
