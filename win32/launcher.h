#pragma once
// The shell launcher: has the system's rundll32.exe open a path with the shell's
// default action (for an executable: run it), without waiting for it.

#include <string>

#include "core/error.h"

namespace bm {

// The launcher path for this system: SYSTEMROOT\System32\rundll32.exe, or the system
// directory's rundll32.exe when SYSTEMROOT is unset, empty or relative. Empty when
// neither is usable.
std::string systemLauncherPath();

// Starts `launcher` with the file-protocol handler and `target`, inheriting the working
// directory and the environment. Returns once the process exists (or could not be
// created); both of its handles are closed at once.
Error launchWithShell(const std::string& launcher, const std::string& target);

}  // namespace bm
