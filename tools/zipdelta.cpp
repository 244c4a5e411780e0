// zipdelta: a package of only what NEW changes in the install the earlier packages leave,
// an ordinary package to the updater (core/release/delta.h). It is written beside DELTA under a
// temporary name, read back and proven to install what NEW installs over the earlier
// packages, and only then given DELTA's name. Exit status: 0 the delta was written, 1 no
// correct delta can be written (nothing is left behind), 2 a bad command line or an
// earlier package that cannot be read.

#include <iostream>
#include <optional>
#include <string>

#include "core/release/delta.h"
#include "core/program/logger.h"
#include "tools/output_file.h"
#include "tools/package_open.h"
#include "tools/tool_arguments.h"

namespace {

constexpr const char* kUsage =
    "usage: zipdelta [--over EARLIER]... [--json] [--] NEW DELTA\n"
    "Writes DELTA, a package of NEW's entries that change the install the EARLIER packages\n"
    "leave (replayed in order, usually the version users have): a folder, a file or a link\n"
    "that is not there, a file whose bytes differ. The entries are copied as they are.\n"
    "DELTA is read back and replayed over the EARLIER packages before it is kept: it must\n"
    "leave the same paths, kinds, link texts and file contents as NEW. Prints NEW's entries\n"
    "that would fail over the EARLIER packages, the entries left out where NEW's would\n"
    "fail, what stays behind on users' machines, then one line with what DELTA holds.\n"
    "  --over EARLIER  an earlier package (repeatable, in order)\n"
    "  --json          one JSON document on standard output instead of the lines\n"
    "  --help, --version\n"
    "Exit status: 0 DELTA written, 1 no correct delta (nothing written), 2 a bad command\n"
    "line or an unreadable earlier package.\n";

}  // namespace

int main(int argc, char** argv) {
    const bm::ToolInterface tool{"zipdelta", kUsage, {{"over", true}, {"json", false}}, 2, "give NEW and DELTA"};
    std::optional<int> endWith;
    const bm::ToolArguments arguments = bm::readCommandLine(argc, argv, tool, endWith);
    if (endWith) return *endWith;

    bm::DeltaSettings settings;
    if (const auto over = arguments.values.find("over"); over != arguments.values.end()) {
        settings.earlier = over->second;
    }
    settings.package = arguments.operands[0];
    const std::string deltaPath = arguments.operands[1];
    // The delta replaces what is at its name: never a package it reads.
    for (const std::string& input : settings.earlier) {
        if (bm::isSameExistingFile(input, deltaPath))
            return bm::usageError(tool, "DELTA is an earlier package: " + input);
    }
    if (bm::isSameExistingFile(settings.package, deltaPath)) return bm::usageError(tool, "DELTA is NEW");

    bm::PendingFile pending;
    bm::DeltaReport report;
    if (bm::Error created = pending.create(deltaPath)) {
        report.status = 1;
        report.verdict = created.message;
    } else {
        bm::DeltaOutput output;
        output.path = pending.temporaryPath();
        output.write = [&pending](std::span<const std::uint8_t> bytes) { return pending.write(bytes); };
        output.finish = [&pending] { return pending.finish(); };
        report = bm::makeDelta(settings, bm::openPackageForTool, output);
        if (report.status == 0) {
            if (bm::Error kept = pending.keep()) {
                report.status = 1;
                report.verdict = kept.message;
            }
        }
    }
    if (report.status != 0) pending.discard();

    if (arguments.has("json")) {
        std::cout << bm::deltaReportJson(report, settings, deltaPath);
    } else if (report.status != 2) {
        std::cout << bm::deltaReportText(report);
    }
    if (report.status == 2) std::cerr << "zipdelta: " << bm::printableText(report.verdict) << '\n';
    return report.status;
}
