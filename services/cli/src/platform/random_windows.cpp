/*
 * Fills the buffer in one call to the system's preferred generator, which takes no algorithm
 * handle; a negative status is a failure, reported as an unsigned decimal number.
 */
#include <windows.h>
// <bcrypt.h> needs <windows.h> first.
#include <bcrypt.h>

#include "platform/platform.hpp"

namespace tarvane::platform {

std::expected<void, std::string> FillRandom(std::uint8_t* data, std::size_t size) {
  NTSTATUS status =
      BCryptGenRandom(nullptr, data, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    return std::unexpected("BCryptGenRandom: status " +
                           std::to_string(static_cast<unsigned long>(status)));
  }
  return {};
}

}  // namespace tarvane::platform
