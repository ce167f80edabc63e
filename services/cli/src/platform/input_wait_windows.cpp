#include "platform/input_wait.hpp"

namespace tarvane::platform {

int WaitForInput(int, const tarvaneapi::Context*, int) {
  return 1;
}

// A write that waits is ended by the interrupt itself (interrupt_windows.cpp).
int WaitForOutput(int, const tarvaneapi::Context*, int) {
  return 1;
}

}  // namespace tarvane::platform
