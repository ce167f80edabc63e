// The Windows side of the platform layer, run under wine. A real console Ctrl-C needs a
// console that test runs lack, so the control handler is called directly here.
#include <windows.h>
// <shellapi.h> needs <windows.h> first.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "platform/input_wait.hpp"
#include "platform/interrupt_windows.hpp"
#include "platform/platform.hpp"
#include "tarvaneapi/context.hpp"

namespace tarvane::platform {
namespace {

std::atomic<tarvaneapi::Context*> watched{nullptr};
void CancelWatched() noexcept {
  if (auto* context = watched.load()) context->Cancel("interrupt signal received");
}

TEST(WindowsInterrupt, CtrlCAndCtrlBreakCancelTheContextOnce) {
  for (unsigned long event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    tarvaneapi::Context context;
    watched = &context;
    ASSERT_TRUE(WatchInterrupt(CancelWatched));
    EXPECT_EQ(OnConsoleControl(CTRL_CLOSE_EVENT), 0);  // passed on to the system
    EXPECT_FALSE(context.Done());
    EXPECT_NE(OnConsoleControl(event), 0);
    EXPECT_EQ(context.Err(), "context canceled");
    EXPECT_EQ(context.Cause(), "interrupt signal received");
    EXPECT_EQ(WaitForSingleObject(context.WakeEvent(), 0), WAIT_OBJECT_0);
    EXPECT_NE(OnConsoleControl(event), 0);  // later interrupts are taken and change nothing
    ReleaseInterrupt();
    EXPECT_EQ(OnConsoleControl(event), 0);  // released: the default ends the process
    watched = nullptr;
  }
}

TEST(WindowsInterrupt, TheHandlerThreadWakesASleepAtOnce) {
  tarvaneapi::Context context;
  watched = &context;
  ASSERT_TRUE(WatchInterrupt(CancelWatched));
  // The system calls the handler on a thread of its own.
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        Sleep(20);
        return static_cast<DWORD>(OnConsoleControl(CTRL_C_EVENT));
      },
      nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(context.Sleep(std::chrono::seconds(60)));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  ReleaseInterrupt();
  watched = nullptr;
  EXPECT_EQ(context.Cause(), "interrupt signal received");
}

// A pipe that no one reads: a write that waits for room ends when the context ends, and none
// begins after that; with room the bytes go out.
TEST(WindowsPlatform, AWatchedWriteEndsWithTheContext) {
  int fds[2];
  ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
  const std::string bytes(1 << 20, 'x');
  tarvaneapi::Context context;
  EXPECT_EQ(WriteWatched(fds[1], "ab", 2, context), 2);
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* c) -> DWORD {
        Sleep(300);
        static_cast<tarvaneapi::Context*>(c)->Cancel("interrupt signal received");
        return 0;
      },
      &context, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WriteWatched(fds[1], bytes.data(), bytes.size(), context), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(WriteWatched(fds[1], "ab", 2, context), -1);
  EXPECT_EQ(errno, EINTR);
  // The write given up on still waits for room, holding the writer's end: closing the reader's
  // end ends it, and the writer's end is left to the process's end.
  _close(fds[0]);
}

TEST(WindowsPlatform, ConfigDirectoryIsAppDataOrNothing) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"AppData", L"C:\\Users\\Jürgen\\AppData\\Roaming"));
  EXPECT_EQ(UserConfigDir(), "C:\\Users\\Jürgen\\AppData\\Roaming");
  ASSERT_TRUE(SetEnvironmentVariableW(L"AppData", L""));
  EXPECT_EQ(UserConfigDir(), "");
  ASSERT_TRUE(SetEnvironmentVariableW(L"AppData", nullptr));
  EXPECT_EQ(UserConfigDir(), "");
}

TEST(WindowsPlatform, EnvironmentValuesComeAsUtf8) {
  // Letters inside and outside the ANSI code page, a pair of surrogates, and a value longer
  // than a first guess at its size.
  struct Case {
    std::wstring value;
    std::string utf8;
  };
  const Case cases[] = {
      {L"prj-1", "prj-1"},
      {L"prj 1/\u00e9 \u2713 \U0001F600", "prj 1/\u00e9 \u2713 \U0001F600"},
      {std::wstring(5000, L'\u00fc'),
       [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "\u00fc";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARVANE_TEST_VALUE", c.value.c_str()));
    EXPECT_EQ(EnvironmentVariable("TARVANE_TEST_VALUE"), c.utf8);
  }
  ASSERT_TRUE(SetEnvironmentVariableW(L"TARVANE_TEST_VALUE", nullptr));
  EXPECT_EQ(EnvironmentVariable("TARVANE_TEST_VALUE"), "");
}

TEST(WindowsPlatform, RandomUUIDsFromTheSystemGenerator) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = NewUUID();
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(WindowsPlatform, CommandLineWordsAreUtf8) {
  // The test program's own command line: its words after the program name.
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(argv, nullptr);
  LocalFree(argv);
  EXPECT_EQ(CommandLineWords(0, nullptr).size(), static_cast<std::size_t>(count - 1));
}

// A run's temporary file is passed by from its creation until its hold is released after the
// rename; a leftover is removed only when it holds what the tool writes. A target that another
// process has open for a moment is replaced once it is closed.
TEST(WindowsPlatform, TheSweepPassesByATemporaryFileUntilItsHoldIsReleased) {
  namespace fs = std::filesystem;
  fs::path dir =
      fs::temp_directory_path() / ("tarvane-sweep-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string base = dir.string();
  auto ours = [](std::string_view) { return true; };
  auto notOurs = [](std::string_view) { return false; };

  std::string temp = base + "\\.config.json.tarvane-unsaved-XXXXXX";
  int hold = -1;
  int fd = MakeTempFile(temp, hold);
  ASSERT_GE(fd, 0);
  ASSERT_GE(hold, 0);
  EXPECT_FALSE(RemoveLeftover(temp, ours));
  ASSERT_EQ(WriteDescriptor(fd, "{", 1), 1);
  ASSERT_EQ(CloseDescriptor(fd), 0);
  EXPECT_FALSE(RemoveLeftover(temp, ours));
  EXPECT_TRUE(fs::exists(temp));

  const std::string target = base + "\\config.json";
  std::ofstream(target) << "old";
  int reader = OpenForReading(target);
  ASSERT_GE(reader, 0);
  std::thread closer([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseDescriptor(reader);
  });
  EXPECT_EQ(RenameOver(temp, target), 0);
  closer.join();
  EXPECT_EQ(CloseDescriptor(hold), 0);
  std::ifstream in(target, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "{");
  in.close();

  // A run that ended before its rename.
  temp = base + "\\.config.json.tarvane-unsaved-XXXXXX";
  fd = MakeTempFile(temp, hold);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(CloseDescriptor(fd), 0);
  EXPECT_EQ(CloseDescriptor(hold), 0);
  EXPECT_FALSE(RemoveLeftover(temp, notOurs));
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_TRUE(RemoveLeftover(temp, ours));
  EXPECT_FALSE(fs::exists(temp));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvane::platform
