// The update worker: runs the update behind the progress window, reports the outcome in
// the update log, has the shell start the updated application and ends the process.
#include "win32/worker.h"

#include <windows.h>

#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "win32/launcher.h"
#include "win32/update_waits.h"
#include "win32/updater/updater_windows.h"

namespace bm {

namespace {

// Once the worker has launched the application (or could not be started at all)
// nothing waits for it.
void markUpdateSettled(UpdateProgress& progress) {
    {
        const std::lock_guard guard(progress.lock);
        progress.running = false;
    }
    progress.settled.notify_all();
}

// Ends the whole process from the worker's thread: no clean-up runs on the main thread,
// the window goes with the process, and every log entry is already in the file.
[[noreturn]] void endProcess() { ExitProcess(0); }

// An allocation that fails anywhere in the update is that update's failure, logged as
// any other: escaping the worker's thread would end the process with no word in the log.
UpdateResult updateReportingMemoryShortage(const UpdateOptions& options, const ProtectedFiles& protectedFiles) {
    try {
        return Update(options.bundle, options.instDir, options.appName, protectedFiles);
    } catch (const std::bad_alloc&) {
        UpdateResult result;
        result.error = Error("not enough memory for the update");
        return result;
    }
}

}  // namespace

void runUpdateWorker(const UpdateOptions& options, const ProtectedFiles& protectedFiles, Logger& updateLog,
                     UpdateProgress& progress) {
    const std::string launcher = systemLauncherPath();

    if (options.bundle.empty()) {
        logEntry(updateLog, "Bundle param is empty");
        endProcess();
    }

    logEntry(updateLog, "Running the updater script");
    const UpdateResult result = updateReportingMemoryShortage(options, protectedFiles);
    if (result.error) {
        logEntry(updateLog, "Error!");
        logEntry(updateLog, result.error.message);
        endProcess();
    }

    logEntry(updateLog, "Updater Script Success");
    // A path the shell could not open is not announced as a start: the log says why.
    const ShellTarget target = shellTarget(result.executablePath);
    if (target.error) {
        logEntry(updateLog, target.error.message);
    } else {
        logEntry(updateLog, "Starting up " + result.executablePath);
        (void)launchWithShell(launcher, target.path);  // a failed launch is not reported
    }

    markUpdateSettled(progress);
    Sleep(kAfterLaunchMs);
    endProcess();
}

void startUpdateWorker(const UpdateOptions& options, const ProtectedFiles& protectedFiles, Logger& updateLog,
                       UpdateProgress& progress) {
    {
        const std::lock_guard guard(progress.lock);
        progress.running = true;
    }
    try {
        std::thread(runUpdateWorker, std::cref(options), std::cref(protectedFiles), std::ref(updateLog),
                    std::ref(progress))
            .detach();
    } catch (const std::system_error&) {
        markUpdateSettled(progress);  // no worker: nothing to wait for; the window's end ends the program
    }
}

void letRunningUpdateFinish(UpdateProgress& progress) {
    std::unique_lock guard(progress.lock);
    progress.settled.wait(guard, [&] { return !progress.running; });
}

}  // namespace bm
