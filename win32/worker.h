#pragma once
// The update worker: runs on its own thread, started by main once the update log is open.

#include "core/logger.h"
#include "core/options.h"

namespace bm {

// Runs the update described by the options, writes its outcome to the update log and
// ends the process with exit status 0. Never returns.
[[noreturn]] void runUpdateWorker(const UpdateOptions& options, Logger& updateLog);

// Starts runUpdateWorker on a thread of its own, never joined. Without a thread to be
// had nothing runs, and the window's end ends the program.
void startUpdateWorker(const UpdateOptions& options, Logger& updateLog);

// For the entry point once the window's loop has ended: returns at once when the update
// has been reported and the application launched (or no worker runs); while the update is
// still stopping processes, extracting or reporting, it waits, and the worker ends the
// process when it is done.
void letRunningUpdateFinish();

}  // namespace bm
