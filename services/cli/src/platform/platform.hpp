// What differs per operating system: the per-user configuration directory, random bytes for
// UUIDs, and the console interrupt.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace tarvane::platform {

// The system's per-user configuration directory, or the empty text when it names none.
std::string userConfigDir();

// Bytes from the system's cryptographically strong random source.
std::expected<void, std::string> fillRandom(std::uint8_t* data, std::size_t size);

// A random version-4 UUID in its canonical 36-character lower-case form.
std::expected<std::string, std::string> newUUID();
// The canonical form of 16 random bytes with the version and variant bits set.
std::string formatUUID(std::array<std::uint8_t, 16> bytes);

// Called from the interrupt handler: it must be async-signal-safe.
using InterruptFunc = void (*)() noexcept;
// From now on a console interrupt calls `onInterrupt` once instead of ending the process;
// later interrupts change nothing.
std::expected<void, std::string> watchInterrupt(InterruptFunc onInterrupt);
// Gives the interrupt back to the system's default behaviour.
void releaseInterrupt();

}  // namespace tarvane::platform
