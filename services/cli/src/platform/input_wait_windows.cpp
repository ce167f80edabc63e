// Waits on Windows. A pipe, a file or a console has no wait for room that an event can end, so
// a write that may wait runs on a helper thread while the command's thread waits for it or for
// the context: Ctrl-C ends the wait at once, whether or not the system can cancel the write
// itself (CancelSynchronousIo, which the interrupt handler also calls, misses a write that has
// not begun yet, and some systems cannot cancel one at all). A write given up on keeps running
// on its own copy of the bytes until the reader takes them or the process ends.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/files.hpp"
#include "platform/input_wait.hpp"

namespace tarvane::platform {

namespace {

// At most this much is copied for one write; the caller writes the rest in further calls.
constexpr std::size_t kMostWatchedBytes = 1 << 20;

// The helper thread and the one write it has in hand. The command's thread fills in the write
// and sets `start`; the helper sets `done` when it has written. Made once, never freed: a
// write given up on may outlive everything else.
struct Helper {
  HANDLE start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  int fd = -1;
  std::string bytes;
  long long result = 0;
  int error = 0;
  bool busy = false;  // a write that the command's thread gave up on has not ended yet
};

DWORD WINAPI HelperLoop(void* parameter) {
  Helper& helper = *static_cast<Helper*>(parameter);
  for (;;) {
    if (WaitForSingleObject(helper.start, INFINITE) != WAIT_OBJECT_0) return 0;
    errno = 0;
    helper.result = WriteDescriptor(helper.fd, helper.bytes.data(), helper.bytes.size());
    helper.error = errno;
    SetEvent(helper.done);
  }
}

// The helper, started on first use; null when no thread could be made.
Helper* TheHelper() {
  static Helper* helper = [] {
    auto* made = new Helper;
    if (!made->start || !made->done) return static_cast<Helper*>(nullptr);
    HANDLE thread = CreateThread(nullptr, 0, HelperLoop, made, 0, nullptr);
    if (!thread) return static_cast<Helper*>(nullptr);
    CloseHandle(thread);
    return made;
  }();
  return helper;
}

// Waits until `done` is set (true) or the context ends (false).
bool AwaitDone(HANDLE done, const tarvaneapi::Context& context) {
  for (;;) {
    if (context.Done()) return false;
    DWORD slice = 1000;
    if (auto deadline = context.Deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               tarvaneapi::Context::Clock::now());
      slice = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 1000));
    }
    HANDLE handles[2] = {done, static_cast<HANDLE>(context.WakeEvent())};
    DWORD woke = WaitForMultipleObjects(2, handles, FALSE, slice);
    if (woke == WAIT_OBJECT_0) return true;
    if (woke == WAIT_FAILED) return WaitForSingleObject(done, INFINITE) == WAIT_OBJECT_0;
  }
}

}  // namespace

int WaitForInput(int, const tarvaneapi::Context*, int) {
  return 1;
}

// A write that waits is ended by WriteWatched.
int WaitForOutput(int, const tarvaneapi::Context*, int) {
  return 1;
}

long long WriteWatched(int fd, const char* data, std::size_t size,
                       const tarvaneapi::Context& context) {
  Helper* helper = TheHelper();
  if (!helper) return WriteDescriptor(fd, data, size);
  // A write given up on ends before the next begins, so that the bytes keep their order.
  if (helper->busy) {
    if (!AwaitDone(helper->done, context)) {
      errno = EINTR;
      return -1;
    }
    helper->busy = false;
  }
  if (context.Done()) {
    errno = EINTR;
    return -1;
  }
  helper->fd = fd;
  helper->bytes.assign(data, std::min(size, kMostWatchedBytes));
  SetEvent(helper->start);
  if (!AwaitDone(helper->done, context)) {
    helper->busy = true;
    errno = EINTR;
    return -1;
  }
  errno = helper->error;
  return helper->result;
}

}  // namespace tarvane::platform
