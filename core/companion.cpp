#include "core/companion.h"

#include "core/path.h"

namespace bm {

void killBrindlemarkProcess(const ProcessControl& control, Logger& errors) {
    const std::optional<std::vector<ProcessEntry>> processes = control.takeSnapshot();
    if (!processes) return;

    for (const ProcessEntry& process : *processes) {
        if (process.executableName != kCompanionExecutable) continue;
        if (const Error failed = control.stop(process.id)) logEntry(errors, "Error opening process: " + failed.message);
    }
}

std::string executablePath(std::string_view instDir, std::string_view appName) {
    std::string fileName(appName);
    fileName += ".exe";
    return joinPath(instDir, fileName);
}

}  // namespace bm
