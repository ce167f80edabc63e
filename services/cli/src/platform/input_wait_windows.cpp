#include "platform/input_wait.hpp"

namespace tarvane::platform {

int WaitForInput(int, const tarvaneapi::Context*, int) {
  return 1;
}

}  // namespace tarvane::platform
