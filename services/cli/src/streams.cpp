#include "streams.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "terminal_text.hpp"

namespace tarvane {

namespace {

std::expected<std::size_t, std::string> readFd(int fd, char* data, std::size_t size,
                                               std::string_view name) {
  for (;;) {
    long long n = platform::readDescriptor(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(systemError("read", name, errno));
  }
}

tarvaneapi::Writer fdWriter(int fd, std::string name) {
  return [fd, name](std::string_view bytes) -> std::expected<void, std::string> {
    while (!bytes.empty()) {
      long long n = platform::writeDescriptor(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(systemError("write", name, errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
}

// A standard stream. Whether it is a terminal is decided once, at its first use; on a terminal
// everything written passes through one filter, which keeps its state between writes.
struct standardStream {
  int fd;
  const char* name;
  bool terminal = platform::isTerminal(fd);
  terminalText filter;
};

standardStream& stream(int fd) {
  static standardStream out{1, "/dev/stdout"};
  static standardStream err{2, "/dev/stderr"};
  return fd == 1 ? out : err;
}

tarvaneapi::Writer streamWriter(standardStream& s) {
  tarvaneapi::Writer raw = fdWriter(s.fd, s.name);
  if (!s.terminal) return raw;
  return [&s, raw](std::string_view bytes) -> std::expected<void, std::string> {
    std::string visible;
    s.filter.write(bytes, visible);
    if (visible.empty()) return {};
    return raw(visible);
  };
}

}  // namespace

std::string systemCause(int err) {
  std::string cause = std::strerror(err);
  // The C library capitalises its texts; messages of the tool are lower case.
  if (cause.size() > 1 && std::isupper(static_cast<unsigned char>(cause[0])) &&
      std::islower(static_cast<unsigned char>(cause[1])))
    cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
  return cause;
}

std::string systemError(std::string_view operation, std::string_view path, int err) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += systemCause(err);
  return text;
}

Reader standardInput() {
  return [](char* data, std::size_t size) { return readFd(0, data, size, "/dev/stdin"); };
}

tarvaneapi::Writer standardOutput() {
  return streamWriter(stream(1));
}
tarvaneapi::Writer standardError() {
  return streamWriter(stream(2));
}

void reportError(std::string_view text) {
  (void)standardError()(errorReport(text, stream(2).terminal));
}

void finishStandardStreams() {
  for (int fd : {1, 2}) {
    standardStream& s = stream(fd);
    std::string rest;
    s.filter.finish(rest);
    if (!rest.empty()) (void)fdWriter(s.fd, s.name)(rest);
  }
}

}  // namespace tarvane
