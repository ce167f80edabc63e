// Waiting for input on a descriptor, or for room to write, together with the command context,
// so that a wait for a terminal, a pipe or a FIFO ends at once when the context ends.
#pragma once

#include "tarvaneapi/context.hpp"

namespace tarvane::platform {

// Waits until `fd` has something to read, or `context` (when given) has been cancelled, or
// `timeoutMs` milliseconds have passed (-1: no limit). 1 when `fd` may be read now, 0 when
// it is worth asking again (cancelled, timed out, interrupted), -1 on failure with errno set.
// Where the system cannot wait on a descriptor it returns 1 at once, and the read waits.
int WaitForInput(int fd, const tarvaneapi::Context* context, int timeoutMs);
// The same for room to write on `fd`: 1 when a write would take at least some bytes now.
int WaitForOutput(int fd, const tarvaneapi::Context* context, int timeoutMs);

}  // namespace tarvane::platform
