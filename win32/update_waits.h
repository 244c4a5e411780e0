#pragma once
// The update's two fixed waits, side by side. Neither checks anything: each only gives
// another process time.

#include <windows.h>

namespace bm {

// After stopping the companion processes, before extracting: long enough for a stopped
// companion to let go of the files it held open; nothing checks that it has ended. Taken
// on every run, also when nothing was stopped.
constexpr DWORD kCompanionSettlingMs = 1500;

// After handing the application to the shell (or failing to), before the process ends:
// the progress window stays while the application comes up.
constexpr DWORD kAfterLaunchMs = 2000;

}  // namespace bm
