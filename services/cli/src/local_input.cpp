#include "local_input.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/files.hpp"
#include "platform/input_wait.hpp"

namespace tarvane {

namespace {

// Milliseconds until the context's own deadline (capped), or -1 for none.
int PollTimeout(const tarvaneapi::Context& context) {
  auto deadline = context.Deadline();
  if (!deadline) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - tarvaneapi::Context::Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
}

std::expected<std::size_t, std::string> ReadWaiting(int fd, const tarvaneapi::Context* context,
                                                    char* data, std::size_t size,
                                                    const std::string& name) {
  for (;;) {
    if (context != nullptr && context->Done()) return std::unexpected(context->Cause());
    if (context != nullptr) {
      // The descriptor may be a FIFO opened without waiting for its writer, or one that some
      // other process left non-blocking: wait first, and read again after EAGAIN.
      int ready = platform::WaitForInput(fd, context, PollTimeout(*context));
      if (ready < 0) return std::unexpected(SystemError("read", name, errno));
      if (ready == 0) continue;
    }
    auto n = platform::ReadDescriptor(fd, data, std::min<std::size_t>(size, 1 << 30));
    if (n >= 0) {
      // On systems where a read cannot wait with the context, an interrupt that came during
      // it still wins over what it returned.
      if (context != nullptr && context->Done()) return std::unexpected(context->Cause());
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      if (context == nullptr) (void)platform::WaitForInput(fd, nullptr, -1);
      continue;
    }
    // Where the interrupt ends a read that waits, the read fails: the interrupt is the cause.
    if (context != nullptr && context->Done()) return std::unexpected(context->Cause());
    return std::unexpected(SystemError("read", name, errno));
  }
}

}  // namespace

Reader CancellableReader(int fd, const tarvaneapi::Context& context, std::string name) {
  return [fd, &context, name = std::move(name)](char* data, std::size_t size) {
    return ReadWaiting(fd, &context, data, size, name);
  };
}

Reader CancellableInput(const tarvaneapi::Context& context) {
  return CancellableReader(0, context, "/dev/stdin");
}

std::expected<std::string, std::string> ReadAtMost(const Reader& in, std::size_t limit,
                                                   std::string_view tooLarge) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto n = in(buffer, sizeof buffer);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return bytes;
    if (*n > limit - bytes.size()) return std::unexpected(std::string(tooLarge));
    bytes.append(buffer, *n);
  }
}

std::expected<std::string, std::string> ReadFileAtMost(const std::string& path,
                                                       const tarvaneapi::Context* context,
                                                       std::size_t limit,
                                                       std::string_view tooLarge) {
  // Without waiting for a FIFO's writer: the reads wait for it, together with the context.
  int fd = platform::OpenForReading(path, context != nullptr);
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  auto bytes = ReadAtMost(
      [&](char* data, std::size_t size) { return ReadWaiting(fd, context, data, size, path); },
      limit, tooLarge);
  platform::CloseDescriptor(fd);
  return bytes;
}

}  // namespace tarvane
