// zipcheck: whether an update package would install and start the application, on a
// fresh install and over earlier versions, and what else a release should know of it.
// It runs the updater's own extraction over a model of the install directory that writes
// nothing (core/release/package_check.h), after each earlier package given, and prints every
// finding (failures, warnings, notes) and the verdict as the last line, or one JSON
// document. Exit status: 0 the package installs, 1 it does not (or it warns, under
// --strict), 2 a bad command line or an earlier package that cannot be read.

#include <iostream>
#include <optional>
#include <string>

#include "core/release/check_report.h"
#include "core/program/logger.h"
#include "core/release/package_check.h"
#include "tools/package_open.h"
#include "tools/tool_arguments.h"

namespace {

constexpr const char* kUsage =
    "usage: zipcheck [--over EARLIER]... [--app-name NAME] [--inst-dir DIR] [--strict] [--json] [--] PACKAGE\n"
    "Checks that PACKAGE would install as the updater installs it, writing nothing: every\n"
    "entry opened, every name and link text checked to stay inside the install directory,\n"
    "every data stream decoded and checked, and every file, folder and link kept in a\n"
    "model of the install directory as Windows keeps it. Prints every finding, then the\n"
    "verdict as the last line:\n"
    "  failure  the update would stop there, or would not start the application\n"
    "  warning  the update completes, but something is very likely wrong\n"
    "  note     information\n"
    "  --over EARLIER  replay an earlier package into the model first (repeatable, in\n"
    "                  order): the install an update meets; what it made that PACKAGE\n"
    "                  does not hold is noted, since it stays on users' machines\n"
    "  --app-name NAME the updater's -app-name: the program it starts must be a file\n"
    "  --inst-dir DIR  the install directory users have: lengths of the full paths\n"
    "  --strict        warnings fail the check too\n"
    "  --json          one JSON document on standard output instead of the lines\n"
    "  --help, --version\n"
    "Exit status: 0 it installs, 1 it does not, 2 a bad command line or an unreadable\n"
    "earlier package.\n";

}  // namespace

int main(int argc, char** argv) {
    const bm::ToolInterface tool{
        "zipcheck",
        kUsage,
        {{"over", true}, {"app-name", true}, {"inst-dir", true}, {"strict", false}, {"json", false}},
        1,
        "give one package"};
    std::optional<int> endWith;
    const bm::ToolArguments arguments = bm::readCommandLine(argc, argv, tool, endWith);
    if (endWith) return *endWith;

    bm::CheckSettings settings;
    if (const auto over = arguments.values.find("over"); over != arguments.values.end())
        settings.earlier = over->second;
    settings.package = arguments.operands.front();
    if (arguments.has("app-name")) settings.appName = arguments.last("app-name");
    if (arguments.has("inst-dir")) settings.installDir = arguments.last("inst-dir");
    settings.strict = arguments.has("strict");

    const bm::CheckReport report = bm::checkPackage(settings, bm::openPackageForTool);
    if (arguments.has("json")) {
        std::cout << bm::checkReportJson(report, settings.package);
    } else if (report.status != 2) {
        std::cout << bm::checkReportText(report);
    }
    if (report.status == 2) std::cerr << "zipcheck: " << bm::printableText(report.verdict) << '\n';
    return report.status;
}
