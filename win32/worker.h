#pragma once
// The update worker: runs on its own thread, started by main once the update log is open.

#include "core/logger.h"
#include "core/options.h"

namespace bm {

// Runs the update described by the options, writes its outcome to the update log and
// ends the process with exit status 0. Never returns.
[[noreturn]] void runUpdateWorker(const UpdateOptions& options, Logger& updateLog);

}  // namespace bm
