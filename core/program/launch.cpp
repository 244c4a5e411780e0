#include "core/program/launch.h"

#include "core/text/command_line.h"
#include "core/text/path.h"

namespace bm {

std::string executablePath(std::string_view instDir, std::string_view appName) {
    std::string fileName(appName);
    fileName += ".exe";
    return joinPath(instDir, fileName);
}

std::string launcherPath(std::optional<std::string_view> systemRoot, std::string_view systemDirectory) {
    // Only a directory that names the same place whatever the working directory is: a
    // relative one would find whatever rundll32.exe somebody left there.
    if (systemRoot && isAbsolutePath(*systemRoot)) {
        return joinPath(joinPath(*systemRoot, "System32"), "rundll32.exe");
    }
    if (isAbsolutePath(systemDirectory)) return joinPath(systemDirectory, "rundll32.exe");
    return {};
}

std::string launcherCommandLine(std::string_view launcher, std::string_view target) {
    return buildCommandLine({std::string(launcher), "url.dll,FileProtocolHandler", std::string(target)});
}

}  // namespace bm
