#pragma once
// The shell launcher: has the system's rundll32.exe open a path with the shell's
// default action (for an executable: run it), without waiting for it.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace bm {

// The launcher path for this system: SYSTEMROOT\System32\rundll32.exe, or the system
// directory's rundll32.exe when SYSTEMROOT is unset, empty or relative. Empty when
// neither is usable.
std::string systemLauncherPath();

// True when the text converts to the system's ANSI code page and back unchanged: no
// character replaced by a default one or by a look-alike.
bool fitsAnsiCodePage(std::wstring_view text);

// One call of GetShortPathNameW: the short spelling, or the system's error (systemError).
// A seam, because the volumes under test all make short names.
using ShortPathCall = std::function<Error(const std::wstring& path, std::wstring& shortPath)>;
Error systemShortPath(const std::wstring& path, std::wstring& shortPath);

// The spelling of an executable's path to hand to the shell launcher, or why it cannot
// be started. The file-protocol handler takes its argument in the ANSI code page, so a
// path outside it (a folder named in another script) would open a file that does not
// exist: such a path is handed over in its short (8.3) spelling, which the volume makes
// of ASCII, and where that does not fit either (no short names there) nothing can start.
struct ShellTarget {
    std::string path;
    Error error;  // "Cannot start up <path>: <why>"
};
ShellTarget shellTarget(const std::string& executablePath, const ShortPathCall& shortPath = systemShortPath);

// Starts `launcher` with the file-protocol handler and `target`, inheriting the working
// directory and the environment. Returns once the process exists (or could not be
// created); both of its handles are closed at once.
Error launchWithShell(const std::string& launcher, const std::string& target);

}  // namespace bm
