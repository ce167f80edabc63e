#include "tarvaneapi/context.hpp"

#include <gtest/gtest.h>
#include <poll.h>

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
  EXPECT_FALSE(context.Sleep(10s));
  EXPECT_EQ(context.Err(), "context deadline exceeded");
  context.Cancel("interrupt signal received");
  EXPECT_EQ(context.Cause(), "context deadline exceeded");
}

TEST(ContextTest, SleepWakesOnCancellationFromAnotherThread) {
  Context context;
  EXPECT_TRUE(context.Sleep(1ms));
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    context.Cancel("interrupt signal received");
  });
  EXPECT_FALSE(context.Sleep(60s));
  canceller.join();
  EXPECT_EQ(context.Err(), "context canceled");
  pollfd fd{context.WakeFd(), POLLIN, 0};
  EXPECT_EQ(poll(&fd, 1, 0), 1);  // stays readable for every later wait
  EXPECT_FALSE(context.Sleep(60s));
}

}  // namespace
}  // namespace tarvaneapi
