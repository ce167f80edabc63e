#include <windows.h>

#include <cstdlib>

#include "tarvaneapi/context.hpp"

namespace tarvaneapi {

Context::Context() {
  wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake_) std::abort();
}

Context::~Context() {
  CloseHandle(wake_);
}

void Context::wake() const noexcept {
  SetEvent(wake_);
}

bool Context::waitForWake(int milliseconds) const {
  return WaitForSingleObject(wake_, static_cast<DWORD>(milliseconds)) != WAIT_FAILED;
}

}  // namespace tarvaneapi
