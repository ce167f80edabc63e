// The console control handler behind WatchInterrupt on Windows, named so that tests can call
// it directly: a real Ctrl-C needs a console that test runs do not have.
#pragma once

namespace tarvane::platform {

// Handles one console control event on the system's handler thread: Ctrl-C and Ctrl-Break
// call the watcher (the first time only) and are taken; every other event is passed on.
// Returns nonzero when the event was taken.
int OnConsoleControl(unsigned long event) noexcept;

}  // namespace tarvane::platform
