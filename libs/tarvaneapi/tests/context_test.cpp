/*
 * Checks how a context ends and what it reports afterwards: by an explicit cancel, by a deadline,
 * or by a cancel from another thread during a wait. The first end fixes both the error and the
 * cause, and later calls to Cancel leave them alone. Each test builds its own context, so no state
 * passes between them.
 */
#include "tarvaneapi/context.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <thread>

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
  // The deadline cuts the 10 s pause short, so Sleep returns false, and the deadline has surely
  // passed before the error is read.
  EXPECT_FALSE(context.Sleep(10s));
  EXPECT_EQ(context.Err(), "context deadline exceeded");
  context.Cancel("interrupt signal received");
  EXPECT_EQ(context.Cause(), "context deadline exceeded");
}

TEST(ContextTest, ATimeBeyondTheClocksRangeIsNoLimit) {
  auto unbounded = Context::WithTimeout(Context::Clock::duration::max());
  // The current time plus the largest duration would overflow the clock, so the deadline stays
  // empty instead of wrapping into the past.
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

}  // namespace
}  // namespace tarvaneapi
