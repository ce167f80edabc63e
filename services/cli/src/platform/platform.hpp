// What differs per operating system: the environment, the per-user configuration directory,
// random bytes for UUIDs, the console interrupt, the command line's words and the standard
// streams.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarvaneapi/environment.hpp"

namespace tarvane::platform {

// An environment variable's value in UTF-8, or the empty text when it is unset: the library's
// reader, which its HTTPS layer uses for proxies and trusted roots too.
using tarvaneapi::EnvironmentVariable;

// The system's per-user configuration directory, or the empty text when it names none.
std::string UserConfigDir();

// Bytes from the system's cryptographically strong random source.
std::expected<void, std::string> FillRandom(std::uint8_t* data, std::size_t size);

// A random version-4 UUID in its canonical 36-character lower-case form.
std::expected<std::string, std::string> NewUUID();
// The canonical form of 16 random bytes with the version and variant bits set.
std::string FormatUUID(std::array<std::uint8_t, 16> bytes);

// Called from the interrupt handler: it must be async-signal-safe.
using InterruptFunc = void (*)() noexcept;
// From now on a console interrupt calls `onInterrupt` once instead of ending the process;
// later interrupts change nothing.
std::expected<void, std::string> WatchInterrupt(InterruptFunc onInterrupt);
// Gives the interrupt back to the system's default behaviour.
void ReleaseInterrupt();

// The words of the command line after the program name, in UTF-8. On Windows they come from
// the process's UTF-16 command line as the system splits it; elsewhere they are argv.
std::vector<std::string> CommandLineWords(int argc, char** argv);
// Standard streams as the tool needs them: on Windows binary mode, so that every line ends
// with "\n" alone (a console is written and read in UTF-16, its code pages left as they are);
// elsewhere nothing to do.
void PrepareStandardStreams();
// Whether the standard stream (1 output, 2 error) is a terminal: a console on Windows.
bool IsTerminal(int stream);
// Opens the null device on each of the three standard descriptors that is closed, so that no
// descriptor the tool opens later takes the place of one (progress lines would land in it).
// Must run before anything else opens a descriptor.
void FillClosedStandardStreams();

}  // namespace tarvane::platform
