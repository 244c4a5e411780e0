// Temporary worker: only its first step. It is replaced by the full update worker.
#include "win32/worker.h"

#include <windows.h>

namespace bm {

void runUpdateWorker(const UpdateOptions& options, Logger& updateLog) {
    if (options.bundle.empty()) {
        logEntry(updateLog, "Bundle param is empty");
        ExitProcess(0);
    }
    // No update yet: the window stays until it is destroyed.
    for (;;) Sleep(INFINITE);
}

}  // namespace bm
