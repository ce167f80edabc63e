// The replacements, in a program of this machine's C library: the program's own definitions
// take the place of the C library's for everyone in the process (the shared unwinder too), and
// the C library's own stay reachable for comparison. Built where the C library has both
// functions (glibc 2.36 or newer), which declares them.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>  // arc4random, where the C library has it
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

[[gnu::noinline]] void ThrowFromDeep(int depth) {
  if (depth == 0) throw std::runtime_error("deep");
  ThrowFromDeep(depth - 1);
  asm volatile("");  // keeps each frame
}

TEST(LibcCompat, FindsTheSameObjectsAsTheCLibrary) {
  using Find = int (*)(void*, dl_find_object*);
  auto own = reinterpret_cast<Find>(dlsym(RTLD_DEFAULT, "_dl_find_object"));
  auto libc = reinterpret_cast<Find>(dlsym(RTLD_NEXT, "_dl_find_object"));
  ASSERT_EQ(own, &_dl_find_object);
  if (libc == nullptr) GTEST_SKIP() << "this C library has no _dl_find_object to compare with";
  int local = 0;
  // Code of this program, of the C library, of the C++ runtime; data on the stack (no object).
  void* addresses[] = {reinterpret_cast<void*>(&ThrowFromDeep), reinterpret_cast<void*>(&std::abort),
                       reinterpret_cast<void*>(&std::terminate), &local};
  for (void* address : addresses) {
    dl_find_object mine{}, theirs{};
    int found = own(address, &mine);
    ASSERT_EQ(found, libc(address, &theirs)) << address;
    if (found != 0) continue;
    EXPECT_EQ(mine.dlfo_eh_frame, theirs.dlfo_eh_frame) << address;
    EXPECT_EQ(mine.dlfo_map_start, theirs.dlfo_map_start) << address;
    EXPECT_EQ(mine.dlfo_map_end, theirs.dlfo_map_end) << address;
  }
}

TEST(LibcCompat, ExceptionsUnwindThroughTheReplacement) {
  for (int depth : {0, 1, 50}) {
    try {
      ThrowFromDeep(depth);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "deep");
    }
  }
}

TEST(LibcCompat, RandomNumbersVary) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 64; ++i) seen.insert(arc4random());
  EXPECT_GT(seen.size(), 60u);
}

}  // namespace
