/*
 * Checks the forced bits and text form of UUIDs, then interrupt watching, with real SIGINTs raised
 * in the test process and counted in one shared atomic.
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "uuid_form.hpp"

namespace tarvane::platform {
namespace {

TEST(UUID, SetsVersionAndVariantBitsInCanonicalForm) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ(FormatUUID(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(FormatUUID({}), "00000000-0000-4000-8000-000000000000");
  // Only the top bits of two bytes change: byte 6 goes from 0xcd to 0x4d, byte 8 from 0x01 to
  // 0x81.
  EXPECT_EQ(FormatUUID({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67,
                        0x89, 0xab, 0xcd, 0xef}),
            "01234567-89ab-4def-8123-456789abcdef");
}

TEST(UUID, NewUUIDsAreRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = NewUUID();
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(tarvane::testing::IsCanonicalUUID4(*id)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

std::atomic<int> interrupts{0};
void CountInterrupt() noexcept {
  interrupts.fetch_add(1);
}

TEST(Interrupt, CallsTheHandlerOnceAndKeepsTheProcessAlive) {
  interrupts = 0;
  // Must succeed before the first raise, since an unhandled SIGINT would end the test program.
  ASSERT_TRUE(WatchInterrupt(CountInterrupt));
  ::raise(SIGINT);
  ::raise(SIGINT);
  ::raise(SIGINT);
  EXPECT_EQ(interrupts.load(), 1);
  ReleaseInterrupt();

  // Watching again starts afresh.
  ASSERT_TRUE(WatchInterrupt(CountInterrupt));
  ::raise(SIGINT);
  // The count was not reset: one from the first watch plus one now.
  EXPECT_EQ(interrupts.load(), 2);
  ReleaseInterrupt();
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace tarvane::platform
