#include "win32/updater/updater_windows.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

#include "core/program/launch.h"
#include "win32/system/error_text.h"
#include "win32/system/handle.h"
#include "win32/system/wide_path.h"
#include "win32/unzip/unzip.h"
#include "win32/update_waits.h"
#include "win32/updater/stderr_logger.h"

namespace bm {

namespace {

std::optional<std::vector<ProcessEntry>> takeProcessSnapshot() {
    const FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W record{};
    record.dwSize = sizeof(record);
    // Also fails, and is the only check needed, when no snapshot could be created.
    if (!Process32FirstW(snapshot.get(), &record)) return std::nullopt;

    std::vector<ProcessEntry> processes;
    do {
        const std::size_t nameLength = wcsnlen(record.szExeFile, MAX_PATH);
        processes.push_back({record.th32ProcessID, fromWide({record.szExeFile, nameLength})});
    } while (Process32NextW(snapshot.get(), &record));  // a failed read ends the list here
    return processes;
}

// Opens the process for termination only, with a handle children do not inherit, ends
// it (exit code 0, not waited for) and closes the handle before the caller goes on.
Error stopProcess(std::uint32_t id) {
    // Cleared first, so that a failure which sets no code can be told apart.
    SetLastError(0);
    const KernelHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
    if (!process) return processOpenError(GetLastError());
    (void)TerminateProcess(process.get(), 0);  // best effort: only a failed open is reported
    return {};
}

}  // namespace

Error processOpenError(std::uint32_t code) { return code == 0 ? Error("invalid argument") : systemError(code); }

ProcessControl systemProcessControl() { return {.takeSnapshot = takeProcessSnapshot, .stop = stopProcess}; }

void killBrindlemarkProcess() { killBrindlemarkProcess(systemProcessControl(), standardErrorLogger()); }

UpdateResult Update(const std::string& bundle, const std::string& instDir, const std::string& appName,
                    const ProtectedFiles& protectedFiles) {
    killBrindlemarkProcess();
    Sleep(kCompanionSettlingMs);
    UpdateResult result;
    result.executablePath = executablePath(instDir, appName);
    result.error = Unzip(bundle, instDir, protectedFiles);
    return result;
}

}  // namespace bm
