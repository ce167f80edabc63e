#include "follow_pages.hpp"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "commandline/quote.hpp"
#include "tarvaneapi/page_token.hpp"

namespace tarvane {
namespace {

using tarvaneapi::Context;
using tarvaneapi::RawResponse;

// How far the fetcher may run ahead of the reader: pages handed over and not yet taken, and
// the bytes of the pages not yet read (the one being read among them). A page larger than
// that is still fetched, once the reader has finished with the pages before it, so that a
// listing of large pages holds about one page at a time, as when fetching one after another.
constexpr std::size_t kPagesAhead = 4;
constexpr std::size_t kBytesAhead = std::size_t{4} << 20;

// The cause that stops a request in flight when the reader fails; the failure is the reader's.
constexpr const char* kReaderStopped = "the listing's reader stopped";

// The tokens followed so far: a server that hands one out again would page forever.
class Trail {
 public:
  // The token that the page names next ("" for none), or the failure when it was followed
  // before.
  std::expected<std::string, std::string> Next(const RawResponse& page) {
    std::string token = tarvaneapi::NextPageToken(page.Body());
    if (!token.empty() && !followed_.insert(token).second) {
      return std::unexpected("the listing repeats the page token " + commandline::Quote(token) +
                             ": its pages never end");
    }
    return token;
  }

 private:
  std::unordered_set<std::string> followed_;
};

// The pages one after another on the calling thread.
std::expected<void, std::string> OneAfterAnother(const Context& context, bool all,
                                                 const FetchPage& fetch, const ReadPage& read) {
  Trail trail;
  std::string token;
  do {
    auto page = fetch(context, token);
    if (!page) return std::unexpected(std::move(page.error()));
    if (all) {
      auto next = trail.Next(*page);
      if (!next) return std::unexpected(std::move(next.error()));
      token = std::move(*next);
    }
    read(std::move(*page));
  } while (all && !token.empty());
  return {};
}

// What the fetcher hands over for one request: a page, or what ends the listing (a failure
// text, or an exception thrown while fetching).
struct Handed {
  std::expected<RawResponse, std::string> page = std::unexpected(std::string());
  std::exception_ptr thrown;
  bool last = false;  // the listing's last page
};

// The pages on their way from the fetcher to the reader, in order. Its slots exist from the
// start, so that handing over allocates nothing and cannot fail: not even running out of
// memory is lost on the way.
class PageQueue {
 public:
  // Before each request but the first: waits until there is room ahead; false once the reader
  // has stopped.
  bool WaitForRoom() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock,
                  [&] { return stopped_ || (count_ < kPagesAhead && unreadBytes_ < kBytesAhead); });
    return !stopped_;
  }
  void Put(Handed item) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (item.page) unreadBytes_ += item.page->Body().size();
      slots_[(first_ + count_) % slots_.size()] = std::move(item);
      ++count_;
    }
    changed_.notify_all();
  }

  // The next page or failure, as soon as it is there.
  Handed Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ > 0; });
    Handed item = std::move(slots_[first_]);
    first_ = (first_ + 1) % slots_.size();
    --count_;
    lock.unlock();
    changed_.notify_all();
    return item;
  }
  // The reader has finished with a page of `bytes` bytes.
  void Release(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      unreadBytes_ -= bytes;
    }
    changed_.notify_all();
  }
  // The reader takes nothing more: a wait for room ends.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Room for the pages ahead and one more: the failure that may end a wait for room.
  std::array<Handed, kPagesAhead + 1> slots_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t unreadBytes_ = 0;
  bool stopped_ = false;
};

// The fetcher's thread: every request of the listing in turn, each handed over, until the last
// page, the first failure, or the reader's stop.
void FetchAhead(const Context& context, const FetchPage& fetch, PageQueue& queue) noexcept {
  try {
    Trail trail;
    std::string token;
    for (bool first = true;; first = false) {
      if (!first && !queue.WaitForRoom()) return;
      auto page = fetch(context, token);
      if (!page) return queue.Put({.page = std::unexpected(std::move(page.error()))});
      auto next = trail.Next(*page);
      if (!next) return queue.Put({.page = std::unexpected(std::move(next.error()))});
      token = std::move(*next);
      queue.Put({.page = std::move(page), .last = token.empty()});
      if (token.empty()) return;
    }
  } catch (...) {
    queue.Put({.thrown = std::current_exception()});
  }
}

}  // namespace

std::expected<void, std::string> FollowPages(const Context& context, bool all,
                                             const FetchPage& fetch, const ReadPage& read) {
  if (!all) return OneAfterAnother(context, false, fetch, read);

  PageQueue queue;
  // The fetcher's requests end with the command's context, and also alone when the reader
  // fails.
  auto fetchContext = Context::ChildOf(context);
  std::optional<std::thread> fetcher;
  try {
    fetcher.emplace([&] { FetchAhead(fetchContext, fetch, queue); });
  } catch (const std::system_error&) {
    // No thread to be had: the same requests, one after another here.
    return OneAfterAnother(context, true, fetch, read);
  }
  // However this ends, the fetcher is gone before its queue and its context.
  struct Join {
    Context& fetchContext;
    PageQueue& queue;
    std::thread& fetcher;
    ~Join() {
      fetchContext.Cancel(kReaderStopped);
      queue.Stop();
      fetcher.join();
    }
  } join{fetchContext, queue, *fetcher};

  bool leftUnread = false;
  for (;;) {
    Handed item = queue.Take();
    if (item.thrown) std::rethrow_exception(item.thrown);
    if (!item.page) return std::unexpected(std::move(item.page.error()));
    std::size_t bytes = item.page->Body().size();
    // After an interrupt the pages ahead are not worth reading: the fetcher's next request
    // fails at once with the interrupt, unless every request had been made already.
    if (context.Done()) {
      leftUnread = true;
    } else {
      read(std::move(*item.page));
    }
    queue.Release(bytes);
    if (item.last) break;
  }
  if (leftUnread) return std::unexpected(context.Cause());
  return {};
}

}  // namespace tarvane
