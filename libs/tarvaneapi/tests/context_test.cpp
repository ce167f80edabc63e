#include "tarvaneapi/context.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tarvaneapi {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, FirstCancellationWins) {
  Context context;
  EXPECT_FALSE(context.Done());
  EXPECT_EQ(context.Err(), "");
  EXPECT_EQ(context.Cause(), "");
  context.Cancel("interrupt signal received");
  context.Cancel("second");
  context.Cancel();
  EXPECT_TRUE(context.Done());
  EXPECT_EQ(context.Err(), "context canceled");
  EXPECT_EQ(context.Cause(), "interrupt signal received");

  Context plain;
  plain.Cancel();
  plain.Cancel("late");
  EXPECT_EQ(plain.Cause(), "context canceled");
}

TEST(ContextTest, DeadlineEndsTheContextAndStaysTheCause) {
  auto context = Context::WithTimeout(1ms);
  EXPECT_FALSE(context.Sleep(10s));
  EXPECT_EQ(context.Err(), "context deadline exceeded");
  context.Cancel("interrupt signal received");
  EXPECT_EQ(context.Cause(), "context deadline exceeded");
}

TEST(ContextTest, ATimeBeyondTheClocksRangeIsNoLimit) {
  auto unbounded = Context::WithTimeout(Context::Clock::duration::max());
  EXPECT_FALSE(unbounded.Deadline().has_value());
  EXPECT_FALSE(unbounded.Done());
  EXPECT_FALSE(Context::After(Context::Clock::duration::max()).has_value());
  EXPECT_GT(Context::After(std::chrono::hours(1)), Context::Clock::now());
  // A long pause ends with the context, not at once.
  unbounded.Cancel("interrupt signal received");
  EXPECT_FALSE(unbounded.Sleep(Context::Clock::duration::max()));
}

TEST(ContextTest, SleepWakesOnCancellationFromAnotherThread) {
  Context context;
  EXPECT_TRUE(context.Sleep(1ms));
  std::thread Canceller([&] {
    std::this_thread::sleep_for(20ms);
    context.Cancel("interrupt signal received");
  });
  EXPECT_FALSE(context.Sleep(60s));
  Canceller.join();
  EXPECT_EQ(context.Err(), "context canceled");
  // The wake signal stays on for every later wait.
#ifdef _WIN32
  EXPECT_EQ(WaitForSingleObject(context.WakeEvent(), 0), WAIT_OBJECT_0);
#else
  pollfd fd{context.WakeFd(), POLLIN, 0};
  EXPECT_EQ(poll(&fd, 1, 0), 1);
#endif
  EXPECT_FALSE(context.Sleep(60s));
}

#ifdef _WIN32
bool Woken(const Context& context) {
  return WaitForSingleObject(context.WakeEvent(), 0) == WAIT_OBJECT_0;
}
#else
bool Woken(const Context& context) {
  pollfd fd{context.WakeFd(), POLLIN, 0};
  return poll(&fd, 1, 0) == 1;
}
#endif

TEST(ContextTest, AChildEndsWithItsParentButNotTheOtherWay) {
  Context parent;
  auto child = Context::ChildOf(parent);
  auto grandchild = Context::ChildOf(child);
  auto stopped = Context::ChildOf(parent);
  { auto gone = Context::ChildOf(parent); }  // one that has left the parent's list

  stopped.Cancel("stopped");
  EXPECT_EQ(stopped.Cause(), "stopped");
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(child.Done());

  parent.Cancel("interrupt signal received");
  for (const Context* ended : {&child, &grandchild}) {
    EXPECT_EQ(ended->Cause(), "interrupt signal received");
    EXPECT_EQ(ended->Err(), "context canceled");
    EXPECT_TRUE(Woken(*ended));
  }
  EXPECT_EQ(stopped.Cause(), "stopped");
  auto late = Context::ChildOf(parent);
  EXPECT_EQ(late.Cause(), "interrupt signal received");
  EXPECT_TRUE(Woken(late));
}

TEST(ContextTest, AChildHasItsParentsDeadline) {
  auto parent = Context::WithTimeout(20ms);
  auto child = Context::ChildOf(parent);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_FALSE(child.Sleep(10s));
  EXPECT_EQ(child.Err(), "context deadline exceeded");
}

// Children made and dropped on one thread while another cancels the parent: every child alive
// once Cancel has returned has ended, and none is touched after it has gone (which the
// sanitizer build would report).
TEST(ContextTest, ChildrenComeAndGoWhileTheParentIsCancelled) {
  for (int round = 0; round < 100; ++round) {
    Context parent;
    std::atomic<bool> cancelled = false;
    std::atomic<int> made = 0;
    std::vector<std::unique_ptr<Context>> alive;
    std::thread maker([&] {
      for (int i = 0; i < 400; ++i) {
        bool after = cancelled.load();
        alive.emplace_back(new Context(Context::ChildOf(parent)));
        if (after) {
          EXPECT_TRUE(alive.back()->Done());
        }
        if (alive.size() > 3) alive.erase(alive.begin());
        made.fetch_add(1);
      }
    });
    while (made.load() < round * 4) std::this_thread::yield();
    parent.Cancel("interrupt signal received");
    cancelled = true;
    maker.join();
    for (const auto& child : alive) EXPECT_EQ(child->Cause(), "interrupt signal received");
  }
}

}  // namespace
}  // namespace tarvaneapi
