#pragma once
// The update worker: runs on its own thread, started by main once the update log is open.

#include <condition_variable>
#include <mutex>

#include "core/program/logger.h"
#include "core/program/options.h"
#include "win32/unzip/target_fs.h"

namespace bm {

// Whether an update may still be stopping processes, extracting or reporting. The
// window's loop can end at any of those moments; the entry point then waits on this, so
// an extraction is never cut short. Owned by the entry point and handed to the worker
// like the update log.
struct UpdateProgress {
    std::mutex lock;
    std::condition_variable settled;
    bool running = false;
};

// Runs the update described by the options, writes its outcome to the update log and
// ends the process with exit status 0. Never returns. The updater's own files are
// handled as ProtectedFiles describes.
[[noreturn]] void runUpdateWorker(const UpdateOptions& options, const ProtectedFiles& protectedFiles, Logger& updateLog,
                                  UpdateProgress& progress);

// Starts runUpdateWorker on a thread of its own, never joined. Without a thread to be
// had nothing runs, and the window's end ends the program.
void startUpdateWorker(const UpdateOptions& options, const ProtectedFiles& protectedFiles, Logger& updateLog,
                       UpdateProgress& progress);

// For the entry point once the window's loop has ended: returns at once when the update
// has been reported and the application launched (or no worker runs); while the update is
// still stopping processes, extracting or reporting, it waits, and the worker ends the
// process when it is done.
void letRunningUpdateFinish(UpdateProgress& progress);

}  // namespace bm
