#include "core/launch.h"

#include "core/path.h"

namespace bm {

std::string quoteArgument(std::string_view argument) {
    if (argument.empty()) return "\"\"";
    const bool enclose = argument.find_first_of(" \t") != std::string_view::npos;

    std::string quoted;
    quoted.reserve(argument.size() + 2);
    if (enclose) quoted += '"';
    std::size_t pendingBackslashes = 0;  // the run of backslashes just copied
    for (char c : argument) {
        if (c == '\\') {
            ++pendingBackslashes;
        } else {
            if (c == '"') {
                // The run before a quote is doubled, and the quote itself escaped.
                quoted.append(pendingBackslashes + 1, '\\');
            }
            pendingBackslashes = 0;
        }
        quoted += c;
    }
    if (enclose) {
        // A run right before the closing quote would escape it unless doubled.
        quoted.append(pendingBackslashes, '\\');
        quoted += '"';
    }
    return quoted;
}

std::string buildCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        line += quoteArgument(argument);
    }
    return line;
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
