#include "platform/explorer_guard.hpp"

namespace tarvane::platform {

// No file explorer starts console programs without a terminal here.
void exitIfStartedFromExplorer() {}

}  // namespace tarvane::platform
