#include "platform/interrupt_windows.hpp"

#include <windows.h>

#include <atomic>

#include "platform/platform.hpp"

namespace tarvane::platform {

namespace {

std::atomic<InterruptFunc> handler{nullptr};
std::atomic<bool> interrupted{false};

BOOL WINAPI consoleHandler(DWORD event) {
  return onConsoleControl(event) ? TRUE : FALSE;
}

}  // namespace

int onConsoleControl(unsigned long event) noexcept {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return 0;
  InterruptFunc f = handler.load();
  if (!f) return 0;  // not watched: the system's default ends the process
  if (!interrupted.exchange(true)) f();
  return 1;
}

std::expected<void, std::string> watchInterrupt(InterruptFunc onInterrupt) {
  handler.store(onInterrupt);
  interrupted.store(false);
  if (!SetConsoleCtrlHandler(consoleHandler, TRUE)) {
    return std::unexpected("SetConsoleCtrlHandler: error " + std::to_string(GetLastError()));
  }
  return {};
}

void releaseInterrupt() {
  SetConsoleCtrlHandler(consoleHandler, FALSE);
  handler.store(nullptr);
}

}  // namespace tarvane::platform
