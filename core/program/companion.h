#pragma once
// Stopping the companion process before the package is extracted. The walk over the
// process list goes through a small seam, so a failing snapshot, a process that cannot be
// stopped and the order of the stops can be checked without real processes. The seam
// names a process by its identifier alone: the handle a stop needs is the system layer's,
// opened and closed within the one call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/program/logger.h"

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

// The system calls behind the walk.
struct ProcessControl {
    // Every running process in the system's order; nullopt when no list could be taken.
    std::function<std::optional<std::vector<ProcessEntry>>()> takeSnapshot;
    // Terminates a process (exit code 0, not waited for) and is done with it before it
    // returns. The error says why it could not be opened for that, in the system's text;
    // whether the termination itself succeeded is not told.
    std::function<Error(std::uint32_t id)> stop;
};

// Stops every process named exactly kCompanionExecutable, one after the other in list
// order. A process that cannot be opened is reported as "Error opening process: <text>"
// on `errors` and left running; the walk goes on. Best effort: a failed snapshot stops
// nothing and reports nothing.
void killBrindlemarkProcess(const ProcessControl& control, Logger& errors);

}  // namespace bm
