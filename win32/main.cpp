// The updater's entry point: reads the options, opens the update log in the working
// directory, starts the update worker and runs the progress window on this thread.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/command_line.h"
#include "core/program/logger.h"
#include "core/program/options.h"
#include "core/text/path.h"
#include "win32/system/error_text.h"
#include "win32/system/file_identity.h"
#include "win32/system/handle.h"
#include "win32/system/log_sinks.h"
#include "win32/system/sized_text.h"
#include "win32/system/wide_path.h"
#include "win32/trayhost/trayhost.h"
#include "win32/unzip/target_fs.h"
#include "win32/worker.h"

namespace {

// The whole working directory, however long. Empty when it cannot be read: the log's
// name alone is then resolved by the system against the current directory.
std::string workingDirectory() {
    const std::optional<std::wstring> directory =
        bm::readSizedText([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    return directory ? bm::fromWide(*directory) : std::string();
}

}  // namespace

int main() {
    // Options, split from the process's own command line: the narrow argument vector of the
    // C runtime would lose every character outside the ANSI code page.
    std::vector<std::string> arguments = bm::splitCommandLine(bm::fromWide(GetCommandLineW()));
    const std::string programName = arguments.empty() ? std::string() : arguments.front();
    if (!arguments.empty()) arguments.erase(arguments.begin());
    const bm::OptionsResult parsed = bm::parseUpdateOptions(programName, arguments);
    if (parsed.outcome != bm::OptionsOutcome::run) {
        bm::writeStandardError(parsed.standardError);
        return parsed.exitStatus;
    }
    const bm::UpdateOptions& options = parsed.options;

    // The update log, emptied at every start. Other processes may read and write it while
    // it is open; child processes do not inherit it.
    const std::string logPath = bm::joinPath(workingDirectory(), "updater.log");
    SECURITY_ATTRIBUTES notInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    // The working directory comes from the system: it holds no NUL and fits its calls.
    const std::wstring logSystemPath = bm::systemPath(logPath).text;
    bm::FileHandle logFile(CreateFileW(logSystemPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &notInherited, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!logFile) {
        const bm::Error failure = bm::systemError("open", logPath, GetLastError());
        bm::writeStandardError(failure.message + "\n");
        return 2;
    }

    bm::Logger updateLog;
    updateLog.write = [file = logFile.get()](std::string_view entry) {
        DWORD written = 0;  // a failed write loses the entry, nothing more
        (void)WriteFile(file, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
    };
    updateLog.now = bm::localClock;
    bm::logEntry(updateLog, "Autoupdater Started...");

    // The log and this program's own file, by identity: a package entry over the log is
    // refused, one over the program moves it aside first. Copies that earlier runs moved
    // aside go now, where nothing runs them any more.
    bm::ProtectedFiles protectedFiles;
    protectedFiles.updateLog = bm::fileIdentity(logFile.get());
    protectedFiles.runningProgramPath = bm::fromWide(bm::runningProgramPath());
    if (!protectedFiles.runningProgramPath.empty()) {
        const bm::SystemPath program = bm::systemPath(protectedFiles.runningProgramPath);
        if (!program.error) protectedFiles.runningProgram = bm::fileIdentityAt(program.text);
        bm::removeLeftOverCopies(protectedFiles.runningProgramPath);
    }

    // The worker ends the process itself; it is never joined.
    bm::UpdateProgress updateProgress;
    bm::startUpdateWorker(options, protectedFiles, updateLog, updateProgress);

    // This thread owns the window and pumps its messages.
    bm::EnterLoop();
    // An update still stopping processes or extracting is let finish (the worker then
    // ends the process); one that has finished already is not waited for.
    bm::letRunningUpdateFinish(updateProgress);

    // The window is gone (destroyed from outside, or never built). A write the worker has
    // begun finishes before the close; later ones are dropped.
    bm::closeLogger(updateLog, [&logFile] { (void)logFile.close(); });
    // The worker may still be running, with the options and the log in its hands: ending
    // the process here stops it before any of that goes away (a return from main would
    // destroy them while it runs). The status is the one a return would give.
    ExitProcess(0);
}
