/*
 * Finds the first entry with the parent's pid and lets that entry's executable name alone decide.
 */
#include "platform/explorer_guard.hpp"

namespace tarvane::platform {

bool StartedFromExplorer(std::uint32_t parentPid, std::span<const ProcessEntry> processes) {
  for (const ProcessEntry& process : processes) {
    if (process.pid == parentPid) return process.executable == "explorer.exe";
  }
  return false;
}

}  // namespace tarvane::platform
