#include "core/companion.h"

#include "core/path.h"

namespace bm {

void killBrindlemarkProcess(const ProcessControl& control, Logger& errors) {
    const std::optional<std::vector<ProcessEntry>> processes = control.takeSnapshot();
    if (!processes) return;

    for (const ProcessEntry& process : *processes) {
        if (process.executableName != kCompanionExecutable) continue;

        const OpenedProcess opened = control.openForTermination(process.id);
        if (opened.handle == nullptr) {
            const std::string reason =
                opened.errorCode == 0 ? std::string("invalid argument") : control.errorText(opened.errorCode);
            logEntry(errors, "Error opening process: " + reason);
            continue;
        }
        control.terminate(opened.handle);
        control.close(opened.handle);
    }
}

std::string executablePath(std::string_view instDir, std::string_view appName) {
    std::string fileName(appName);
    fileName += ".exe";
    return joinPath(instDir, fileName);
}

}  // namespace bm
