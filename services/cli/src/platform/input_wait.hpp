// Waiting for input on a descriptor, or for room to write, together with the command context,
// so that a wait for a terminal, a pipe or a FIFO ends at once when the context ends.
#pragma once

#include <cstddef>

#include "tarvaneapi/context.hpp"

namespace tarvane::platform {

// Waits until `fd` has something to read, or `context` (when given) has been cancelled, or
// `timeoutMs` milliseconds have passed (-1: no limit). 1 when `fd` may be read now, 0 when
// it is worth asking again (cancelled, timed out, interrupted), -1 on failure with errno set.
// Where the system cannot wait on a descriptor it returns 1 at once, and the read waits.
int WaitForInput(int fd, const tarvaneapi::Context* context, int timeoutMs);
// The same for room to write on `fd`: 1 when a write would take at least some bytes now.
int WaitForOutput(int fd, const tarvaneapi::Context* context, int timeoutMs);
// Writes up to `size` bytes to `fd`: the count written, or -1 with errno set. Where the system
// cannot wait for room (WaitForOutput returns 1 at once), a write that waits ends when
// `context` ends, with -1 and errno EINTR, and none begins once it has ended; elsewhere it is
// the plain write, which the caller's wait for room has made one that does not wait.
long long WriteWatched(int fd, const char* data, std::size_t size,
                       const tarvaneapi::Context& context);

}  // namespace tarvane::platform
