/*
 * Runs earlier packages through the ordinary extraction against a model of the install directory,
 * then reports which of their files the last package did not replace. Each package is opened into
 * an archive and replayed under its own number, and a path's record in the model names its writer
 * by package and entry. noteLeftBehind reads those writers, so it has to run after the last
 * package is replayed; called sooner, it would count files that package still rewrites.
 */
#include "core/release/replay.h"

#include <algorithm>
#include <utility>

#include "core/install/extract.h"

namespace bm {

Finding entryFinding(FindingKind kind, const char* check, std::size_t index, const ZipArchive& archive,
                     std::string message) {
    Finding finding = packageFinding(kind, check, std::move(message));
    finding.entry = index;
    finding.name = archive.entries[index].name;
    return finding;
}

Finding packageFinding(FindingKind kind, const char* check, std::string message) {
    Finding finding;
    finding.kind = kind;
    finding.check = check;
    finding.message = std::move(message);
    return finding;
}

Error openForReplay(const PackageOpener& open, const std::string& path, ZipArchive& archive,
                    ArchiveEvidence* evidence) {
    PackageFile file;
    if (Error error = open(path, file)) return error;
    return openArchiveForExtraction(std::move(file), archive, evidence);
}

void makeRoom(InstallModel& model, const ZipArchive& archive) {
    const std::size_t entries = archive.entries.size();
    // Taking the larger keeps the request from falling below the paths already held: 800 entries
    // ask for 900, but a model of 1,000 paths asks for 1,000.
    model.paths.reserve(std::max(model.paths.size(), entries + entries / 8));
}

Error replayEarlier(ZipArchive& archive, const std::string& path, std::uint32_t package, InstallModel& model,
                    const TargetFileSystem& target, const std::string& installDir, bool keepOpen,
                    std::vector<Finding>& findings) {
    model.writing = {package, 0};
    bool entryFailed = false;
    ExtractObserver observer;
    observer.keepArchiveOpen = keepOpen;
    observer.onEntryStart = recordWriters(model, package);
    observer.onEntryFailure = [&](std::size_t index, const Error& failure) {
        entryFailed = true;
        Finding note = entryFinding(FindingKind::Note, "earlier-package-entry", index, archive, failure.message);
        note.package = path;
        findings.push_back(std::move(note));
        return true;
    };
    makeRoom(model, archive);
    const Error result = extractArchive(archive, installDir, target, observer);
    // An entry's failure is already among the findings, so the result is dropped then; otherwise a
    // failure is the package's own and goes to the caller.
    return entryFailed ? Error() : result;
}

void noteLeftBehind(const InstallModel& model, std::uint32_t earlierCount, const EntryNames& names,
                    std::vector<Finding>& findings) {
    std::vector<Writer> left;
    model.paths.forEach([&](std::uint64_t, const PathRecord& record) {
        const bool madeByEarlier = record.writer.package >= 1 && record.writer.package <= earlierCount;
        if (madeByEarlier && record.kind != PathKind::Absent && record.kind != PathKind::Directory) {
            left.push_back(record.writer);
        }
    });
    if (left.empty()) return;
    // Sorting brings a package's entries together, so the loop below asks for names once per
    // package: writers (1,4), (1,9), (2,0) give names(1, {4, 9}) and names(2, {0}).
    std::sort(left.begin(), left.end(), [](const Writer& a, const Writer& b) {
        return a.package != b.package ? a.package < b.package : a.entry < b.entry;
    });
    Finding note = packageFinding(FindingKind::Note, "left-behind",
                                  withThousands(left.size()) +
                                      " file(s) and link(s) of the earlier packages are not in this package: they "
                                      "stay on users' machines, since an update deletes nothing");
    note.listedTotal = left.size();
    const std::size_t listed = std::min(left.size(), kListedNames);
    for (std::size_t at = 0; at < listed;) {
        const std::uint32_t package = left[at].package;
        std::vector<std::uint32_t> entries;
        for (; at < listed && left[at].package == package; ++at) entries.push_back(left[at].entry);
        for (std::string& name : names(package, entries)) note.listed.push_back(std::move(name));
    }
    findings.push_back(std::move(note));
}

std::string withThousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567,
    // then 1,234,567. Stopping at 3 keeps 123 from gaining a leading comma.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace bm
