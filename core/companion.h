#pragma once
// Stopping the companion process before the package is extracted, and the path of the
// executable that is started afterwards. The walk over the process list goes through
// a small seam, so a failing snapshot, a process that cannot be opened and the order of
// terminate and close calls can be checked without real processes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logger.h"

namespace bm {

// Matched byte for byte against the whole executable name: other letter cases and
// names with a suffix are different programs.
inline constexpr std::string_view kCompanionExecutable = "BrindlemarkSR.exe";

// One process as the system listed it: its identifier and the file name of its image,
// without any directory.
struct ProcessEntry {
    std::uint32_t id = 0;
    std::string executableName;  // UTF-8
};

using ProcessHandle = void*;  // opaque here; null means no handle

struct OpenedProcess {
    ProcessHandle handle = nullptr;  // null: the open failed
    std::uint32_t errorCode = 0;     // the failure's code; 0 when the system set none
};

// The system calls behind the walk.
struct ProcessControl {
    // Every running process in the system's order; nullopt when no list could be taken.
    std::function<std::optional<std::vector<ProcessEntry>>()> takeSnapshot;
    // Opens a process for termination only, with a handle children do not inherit.
    std::function<OpenedProcess(std::uint32_t id)> openForTermination;
    std::function<void(ProcessHandle)> terminate;              // exit code 0, not waited for; result ignored
    std::function<void(ProcessHandle)> close;                  // result ignored
    std::function<std::string(std::uint32_t code)> errorText;  // the system's text for a code
};

// Terminates every process named exactly kCompanionExecutable, in list order, closing
// each handle before the next open. A process that cannot be opened is reported as
// "Error opening process: <text>" on `errors` and left running; the walk goes on.
// Best effort: a failed snapshot stops nothing and reports nothing.
void killBrindlemarkProcess(const ProcessControl& control, Logger& errors);

// The install directory joined with the executable name and ".exe", on the text alone.
std::string executablePath(std::string_view instDir, std::string_view appName);

}  // namespace bm
