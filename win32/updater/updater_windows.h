#pragma once
// The update procedure: stop the companion processes, let them settle, extract the
// package over the install directory, and name the executable to start afterwards.

#include <string>

#include "core/program/companion.h"
#include "core/error.h"
#include "win32/unzip/target_fs.h"

namespace bm {

struct UpdateResult {
    Error error;                 // exactly what the extraction returned; empty on success
    std::string executablePath;  // given with either outcome
};

// Blocks for the stopping step, the 1.5-second settling delay and the whole extraction.
UpdateResult Update(const std::string& bundle, const std::string& instDir, const std::string& appName,
                    const ProtectedFiles& protectedFiles = {});

// The process list and process calls of this system, for the companion walk.
ProcessControl systemProcessControl();

// The error of a process that could not be opened to be stopped: the system's text for
// `code`, or "invalid argument" where the failed call set no code.
Error processOpenError(std::uint32_t code);

// Terminates every running "BrindlemarkSR.exe"; failures to open one go to the
// standard-error logger. Best effort: nothing here can fail the update.
void killBrindlemarkProcess();

}  // namespace bm
