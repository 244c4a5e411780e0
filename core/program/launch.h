#pragma once
// The shell launcher's text: where rundll32.exe is taken from and the command line that
// asks its file-protocol handler to open the updated application. Pure text, so every
// quoting and path case is checked without starting anything.

#include <optional>
#include <string>
#include <string_view>

namespace bm {

// The application to start: the install directory joined with the executable name and
// ".exe", on the text alone.
std::string executablePath(std::string_view instDir, std::string_view appName);

// The full path of the system's rundll32.exe. `systemRoot` is the value of SYSTEMROOT
// (nullopt when it is not set); `systemDirectory` is what the system reports as its
// system directory. SYSTEMROOT\System32\rundll32.exe when SYSTEMROOT names a fully
// qualified directory; otherwise (unset, empty or relative) the system directory is
// used, because a relative launcher would be looked up in the working directory, which
// is often a downloads folder where anybody can leave a rundll32.exe. Empty when
// neither gives a fully qualified directory: then nothing must be started.
std::string launcherPath(std::optional<std::string_view> systemRoot, std::string_view systemDirectory);

// The launcher's command line: the launcher path, the shell's file-protocol handler
// entry and the path to open.
std::string launcherCommandLine(std::string_view launcher, std::string_view target);

}  // namespace bm
