// The explorer guard: a console tool started by double-clicking it in the Windows file
// explorer would flash a window and vanish, so it explains itself and stops instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarvane::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parentPid = 0;
  std::string executable;  // the executable's file name, as the system lists it
};

// True only when the process `parentPid` is among `processes` and its executable name is
// exactly "explorer.exe" (case matters). An empty list (no snapshot) gives false.
bool StartedFromExplorer(std::uint32_t parentPid, std::span<const ProcessEntry> processes);

// On Windows, when the file explorer started this process: writes the explanation on
// standard error, waits 5 seconds and ends the process with status 1. Elsewhere nothing.
void ExitIfStartedFromExplorer();

}  // namespace tarvane::platform
