#include "platform/explorer_guard.hpp"

namespace tarvane::platform {

// No file explorer starts console programs without a terminal here.
void ExitIfStartedFromExplorer() {}

}  // namespace tarvane::platform
