#include "streams.hpp"

#include <cerrno>

#include "platform/files.hpp"
#include "platform/input_wait.hpp"
#include "platform/platform.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"
#include "terminal_text.hpp"

namespace tarvane {

namespace {

// How long one wait for room lasts before the context is looked at again.
constexpr int kWaitSliceMs = 1000;

std::expected<std::size_t, std::string> ReadFd(int fd, char* data, std::size_t size,
                                               std::string_view name) {
  for (;;) {
    long long n = platform::ReadDescriptor(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(SystemError("read", name, errno));
  }
}

// Writes all of `bytes` to `fd`. With a context, a write that would wait for room waits for
// the context too: an interrupt ends it at once, however long the reader takes. Where the
// system can wait for room, output that finds it is written after an interrupt too (what a
// command prints as it ends); elsewhere no write begins once the context has ended.
tarvaneapi::Writer FdWriter(int fd, std::string name,
                            const tarvaneapi::Context* context = nullptr) {
  return [fd, name, context](std::string_view bytes) -> std::expected<void, std::string> {
    while (!bytes.empty()) {
      if (context != nullptr && platform::WaitForOutput(fd, nullptr, 0) == 0) {
        // Once there is room, the write takes what fits and returns early on an interrupt.
        int ready = platform::WaitForOutput(fd, context, kWaitSliceMs);
        if (ready < 0) return std::unexpected(SystemError("write", name, errno));
        if (ready == 0) {
          if (context->Done()) return std::unexpected(context->Cause());
          continue;
        }
      }
      long long n = context != nullptr
                        ? platform::WriteWatched(fd, bytes.data(), bytes.size(), *context)
                        : platform::WriteDescriptor(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (context != nullptr && context->Done()) return std::unexpected(context->Cause());
        if (errno == EINTR) continue;
        // A descriptor that another process made non-blocking: wait for room and go on.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (context == nullptr) (void)platform::WaitForOutput(fd, nullptr, -1);
          continue;
        }
        return std::unexpected(SystemError("write", name, errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
}

// A standard stream. Whether it is a terminal is decided once, at its first use; on a terminal
// everything written passes through one filter, which keeps its state between writes.
struct StandardStream {
  int fd;
  const char* name;
  bool terminal = platform::IsTerminal(fd);
  TerminalText filter;
};

StandardStream& Stream(int fd) {
  static StandardStream out{1, "/dev/stdout"};
  static StandardStream err{2, "/dev/stderr"};
  return fd == 1 ? out : err;
}

tarvaneapi::Writer StreamWriter(StandardStream& s, const tarvaneapi::Context* context) {
  tarvaneapi::Writer raw = FdWriter(s.fd, s.name, context);
  if (!s.terminal) return raw;
  return [&s, raw](std::string_view bytes) -> std::expected<void, std::string> {
    std::string visible;
    s.filter.Write(bytes, visible);
    if (visible.empty()) return {};
    return raw(visible);
  };
}

}  // namespace

std::string SystemError(std::string_view operation, std::string_view path, int err) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += tarvaneapi::text::SystemErrorText(err);
  return text;
}

Reader StandardInput() {
  return [](char* data, std::size_t size) { return ReadFd(0, data, size, "/dev/stdin"); };
}

tarvaneapi::Writer StandardOutput(const tarvaneapi::Context* context) {
  return StreamWriter(Stream(1), context);
}
tarvaneapi::Writer StandardError() {
  return StreamWriter(Stream(2), nullptr);
}

void ReportError(std::string_view text) {
  (void)StandardError()(ErrorReport(text, Stream(2).terminal));
}

void FinishStandardStreams() {
  for (int fd : {1, 2}) {
    StandardStream& s = Stream(fd);
    std::string rest;
    s.filter.Finish(rest);
    if (!rest.empty()) (void)FdWriter(s.fd, s.name)(rest);
  }
}

}  // namespace tarvane
