/*
 * Fills a buffer with random bytes from getrandom, or from /dev/urandom where that call is missing
 * or refused. Either way the bytes are gathered in a loop that goes on after an interrupting
 * signal, and another failure ends it with an error text.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvane::platform {

namespace {

// The kernel's random device, for systems whose kernel (or sandbox) lacks getrandom.
std::expected<void, std::string> FillFromDevice(std::uint8_t* data, std::size_t size,
                                                const std::string& why) {
  constexpr const char* kDevice = "/dev/urandom";
  auto failed = [&why](std::string_view operation, int err) {
    std::string text = "no source of random bytes: getrandom: ";
    text.append(why).append("; ").append(operation).append(" ").append(kDevice).append(": ");
    text.append(tarvaneapi::text::SystemErrorText(err));
    return std::unexpected(std::move(text));
  };
  int fd;
  while ((fd = ::open(kDevice, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return failed("open", errno);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of 0 bytes sets no errno, so it is reported as EIO. The error is kept before close,
      // which may change errno.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return failed("read", err);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

}  // namespace

std::expected<void, std::string> FillRandom(std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(data + done, size - done, 0);
    // An interrupted call is repeated with `done` unchanged, while the device starts again at the
    // first byte of `data`.
    if (n < 0) {
      if (errno == EINTR) continue;
      // Missing from the kernel, or refused by a sandbox's system call filter.
      if (errno == ENOSYS || errno == EPERM)
        return FillFromDevice(data, size, tarvaneapi::text::SystemErrorText(errno));
      return std::unexpected(std::string("getrandom: ") + tarvaneapi::text::SystemErrorText(errno));
    }
    // A call may give fewer bytes than asked: if 300 are wanted and 256 come, the next asks for 44
    // at data + 256.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tarvane::platform
