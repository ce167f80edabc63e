// Ctrl-C and Ctrl-Break on Windows. The system calls the console control handler on a thread
// of its own, which lives for that call only. It shares with the command's thread nothing but
// lock-free atomics (the function to call, whether it ran, the command thread's handle): it
// calls the function once (which cancels the command's Context, safe from any thread) and ends
// a read or write that blocks the command's thread. It allocates nothing and cannot fail, so no
// failure of it has to reach the run's error. The command's thread must release the handler
// (ReleaseInterrupt) before the function's target goes.
#include "platform/interrupt_windows.hpp"

#include <windows.h>

#include <atomic>

#include "platform/platform.hpp"

namespace tarvane::platform {

namespace {

std::atomic<InterruptFunc> handler{nullptr};
std::atomic<bool> interrupted{false};
// The thread that runs the command: a read or write of it that waits for a console, a pipe or
// a file is ended on an interrupt (the handler runs on a thread of its own).
std::atomic<HANDLE> commandThread{nullptr};

BOOL WINAPI ConsoleHandler(DWORD event) {
  return OnConsoleControl(event) ? TRUE : FALSE;
}

}  // namespace

int OnConsoleControl(unsigned long event) noexcept {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return 0;
  InterruptFunc f = handler.load();
  if (!f) return 0;  // not watched: the system's default ends the process
  if (!interrupted.exchange(true)) {
    f();
    if (HANDLE thread = commandThread.load()) CancelSynchronousIo(thread);
  }
  return 1;
}

std::expected<void, std::string> WatchInterrupt(InterruptFunc onInterrupt) {
  handler.store(onInterrupt);
  interrupted.store(false);
  if (!commandThread.load()) {
    commandThread.store(OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId()));
  }
  if (!SetConsoleCtrlHandler(ConsoleHandler, TRUE)) {
    return std::unexpected("SetConsoleCtrlHandler: error " + std::to_string(GetLastError()));
  }
  return {};
}

void ReleaseInterrupt() {
  SetConsoleCtrlHandler(ConsoleHandler, FALSE);
  handler.store(nullptr);
}

}  // namespace tarvane::platform
