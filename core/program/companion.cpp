#include "core/program/companion.h"

namespace bm {

void killBrindlemarkProcess(const ProcessControl& control, Logger& errors) {
    const std::optional<std::vector<ProcessEntry>> processes = control.takeSnapshot();
    if (!processes) return;

    for (const ProcessEntry& process : *processes) {
        if (process.executableName != kCompanionExecutable) continue;
        if (const Error failed = control.stop(process.id)) logEntry(errors, "Error opening process: " + failed.message);
    }
}

}  // namespace bm
