#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace tarvane::platform {

std::expected<void, std::string> FillRandom(std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(data + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("getrandom: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tarvane::platform
