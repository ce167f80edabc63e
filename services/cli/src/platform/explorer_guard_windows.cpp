/*
 * Stops the process when its parent is the file explorer. One snapshot of the running processes
 * serves two lookups: the first finds this process and so its parent's pid, the second, in
 * StartedFromExplorer, finds the parent's name. If the snapshot fails the list is empty, and the
 * command runs on as usual.
 */
#include <windows.h>
// <tlhelp32.h> needs <windows.h> first.
#include <tlhelp32.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/explorer_guard.hpp"
#include "platform/platform.hpp"
#include "tarvaneapi/utf16.hpp"

namespace tarvane::platform {

namespace {

// The running processes, or none when the snapshot cannot be taken.
std::vector<ProcessEntry> ProcessSnapshot() {
  std::vector<ProcessEntry> processes;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return processes;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    processes.push_back(
        {static_cast<std::uint32_t>(entry.th32ProcessID),
         static_cast<std::uint32_t>(entry.th32ParentProcessID),
         tarvaneapi::Utf16ToUtf8(reinterpret_cast<const char16_t*>(entry.szExeFile))});
  }
  CloseHandle(snapshot);
  return processes;
}

}  // namespace

void ExitIfStartedFromExplorer() {
  std::vector<ProcessEntry> processes = ProcessSnapshot();
  auto self = static_cast<std::uint32_t>(GetCurrentProcessId());
  std::uint32_t parentPid = 0;
  bool found = false;
  for (const ProcessEntry& process : processes) {
    if (process.pid == self) {
      parentPid = process.parentPid;
      found = true;
      break;
    }
  }
  // Without an entry of its own the parent is unknown, and pid 0 must not be looked up in its
  // place.
  if (!found || !StartedFromExplorer(parentPid, processes)) return;

  // Written to the handle directly: no translation of "\n", no buffering.
  constexpr std::string_view message =
      "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(err, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
  }
  // A console window opened just for this process closes when it ends, so the pause leaves time to
  // read the message.
  Sleep(5000);
  std::exit(1);
}

}  // namespace tarvane::platform
