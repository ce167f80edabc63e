/*
 * Wakes waiting threads through an event that Wake sets and no method here resets, so later waits
 * end at once too.
 */
#include <windows.h>

#include <cstdlib>

#include "tarvaneapi/context.hpp"

namespace tarvaneapi {

namespace {
HANDLE Event(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}
}  // namespace

Context::Context() {
  // TRUE makes it manual-reset: one wake releases every waiting thread, not just one.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) std::abort();
  wake_[0] = reinterpret_cast<std::intptr_t>(event);
}

void* Context::WakeEvent() const {
  return Event(wake_[0]);
}

Context::~Context() {
  CloseHandle(Event(wake_[0]));
}

void Context::Wake() const noexcept {
  SetEvent(Event(wake_[0]));
}

bool Context::WaitForWake(int milliseconds) const {
  // A timeout also gives true; only a failed wait makes Sleep stop early.
  return WaitForSingleObject(Event(wake_[0]), static_cast<DWORD>(milliseconds)) != WAIT_FAILED;
}

}  // namespace tarvaneapi
