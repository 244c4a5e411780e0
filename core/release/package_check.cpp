/*
 * Installs an update package into a model of the install directory instead of a disk, and reports
 * what would fail or surprise there. checkPackage replays the earlier packages in order, then
 * extracts the checked one over the same model, so that its entries meet what the earlier ones
 * left. EntryJudge looks at each entry as its extraction starts and sums up the layout afterwards;
 * the other judges read the finished model and what opening the archive revealed. They all add to
 * the report's one list of findings, which is sorted before the verdict is chosen from it. A
 * package that cannot be opened ends the check early, with no verdict on anything after it.
 */
#include "core/release/package_check.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/install/extract.h"
#include "core/install/file_name.h"
#include "core/install/install_model.h"
#include "core/release/replay.h"
#include "core/program/launch.h"
#include "core/text/path.h"
#include "core/text/utf.h"

namespace bm {

namespace {

// The size from which a file does not fit a FAT32 volume: its sizes are 32-bit.
constexpr std::uint64_t kFat32FileLimit = std::uint64_t{1} << 32;

// The shortest install directory that holds anything: a drive's root ("C:\").
constexpr std::size_t kShortestInstallDir = 3;

// ASCII letter case only: the extensions compared here are ASCII.
bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    // Without this test the subtraction below would wrap around for a text shorter than the
    // suffix.
    if (text.size() < suffix.size()) return false;
    const std::string_view end = text.substr(text.size() - suffix.size());
    // Only the characters of text are lowered, so the suffix must be given in lower case:
    // "TOOL.EXE" ends with ".exe", but a suffix ".EXE" would match nothing.
    return std::equal(end.begin(), end.end(), suffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; });
}

// Whether the elements of `path` from `first` on name `wanted`'s elements, as the file
// system compares names.
bool elementsMatch(std::string_view path, std::size_t first, std::string_view wanted) {
    PathElements::Iterator at = PathElements(path).begin();
    const PathElements::Iterator end = PathElements(path).end();
    // Stops at the end of a path with fewer than first elements; any wanted element then fails the
    // comparison below.
    for (std::size_t skipped = 0; skipped < first && at != end; ++skipped) ++at;
    for (const std::string_view element : PathElements(wanted)) {
        // Comparing digests of the elements' keys, not their bytes, is what lets spellings the
        // file system treats as one name match.
        if (at == end || elementKeyDigest(*at) != elementKeyDigest(element)) return false;
        ++at;
    }
    // The path must be used up too. With first 1 and wanted "tool.exe", "app/tool.exe" matches,
    // while "app/tool.exe/readme" has an element left over and does not.
    return at == end;
}

std::size_t elementCount(std::string_view path) {
    std::size_t count = 0;
    for ([[maybe_unused]] const std::string_view element : PathElements(path)) ++count;
    return count;
}

// What the checked package's entries show, judged entry by entry as they are extracted:
// the checks on one entry's name and size, and what the whole package's layout comes to.
class EntryJudge {
public:
    // Keeps a reference to the caller's findings, which must outlive the judge, but only the fact
    // that an install directory was given, since the paths themselves arrive with each entry.
    EntryJudge(const CheckSettings& settings, std::vector<Finding>& findings)
        : findings_(findings), haveInstallDir_(settings.installDir.has_value()) {
        if (settings.appName) {
            // Cleaned so that it can be compared with the cleaned entry names in noteLayout.
            // Without an app name it stays empty, which noteLayout takes to mean that any .exe
            // will do.
            program_ = withTrailingPeriodsAndBlanksDropped(cleanPath(*settings.appName + ".exe"));
        }
    }

    void judge(std::size_t index, const ZipEntry& entry, const std::string& cleanedName,
               const std::string& targetPath) {
        const EntryKind kind = entryKind(entry.mode);
        // The limit itself is already too large: a file of 4,294,967,295 bytes passes and one of
        // 4,294,967,296 is reported. Only files are tested, not folders or links.
        if (kind == EntryKind::File && entry.uncompressedSize >= kFat32FileLimit) {
            add(FindingKind::Warning, "fat32-size", index, entry,
                "the file is " + withThousands(entry.uncompressedSize) +
                    " bytes, and FAT32 volumes hold no file of 4 GiB or more");
        }
        // Every short name holds a tilde, so names without one skip the walk through their
        // elements.
        if (cleanedName.find('~') != std::string::npos) {
            for (const std::string_view element : PathElements(cleanedName)) {
                if (!looksLikeShortName(element)) continue;
                add(FindingKind::Warning, "short-name-shape", index, entry,
                    "the name " + std::string(element) +
                        " has the shape of a short (8.3) name, which Windows gives a longer name: on a user's "
                        "machine it may reach that other file");
                // One warning per entry is enough, even when several of its elements have the
                // shape.
                break;
            }
        }
        if (kind != EntryKind::Directory && isProgramOrLibrary(lastElement(cleanedName))) {
            // Measured in UTF-16 units, as Windows counts path lengths. With an install directory
            // the full target path is measured; without one only the name below it can be, and
            // finish works out the room that is left.
            judgeProgramPath(index, entry, targetPath, utf16Length(haveInstallDir_ ? targetPath : cleanedName));
        }
        noteLayout(index, kind, cleanedName);
    }

    // The findings of the package's layout, once every entry was seen.
    void finish(const ZipArchive& archive) {
        // All three must hold: everything shares one top element, something lies below it, and a
        // program sits where the install directory's own content should be. One top folder without
        // a program in it may be intended, so it is not reported.
        if (oneTopFolder_ && topIsFolder_ && programAtTop_) {
            add(FindingKind::Warning, "zipped-with-folder", *programAtTop_, archive.entries[*programAtTop_],
                "the package holds one folder, " + topName_ +
                    ", at its top: it was zipped with its folder, and the update installs everything one level below "
                    "the install directory");
        }
        if (!haveInstallDir_ && longestProgram_) {
            // Worked with the 259 characters the messages name: a name of 255 needs 255 + 1 + 3 =
            // 259 and just fits, leaving an install directory of 259 - 1 - 255 = 3 characters. A
            // name of 256 needs 260 and fits nowhere.
            const std::size_t longest = longestProgramLength_;
            const ZipEntry& entry = archive.entries[*longestProgram_];
            // An install directory of D characters gives D, a backslash and the name.
            if (longest + 1 + kShortestInstallDir > kMaxProgramPathLength) {
                add(FindingKind::Warning, "no-room-for-program", *longestProgram_, entry,
                    "the name is " + std::to_string(longest) +
                        " characters long: Windows starts no program and loads no library from a path of 260 "
                        "characters or more, and no install directory leaves room for it");
            } else {
                add(FindingKind::Note, "install-dir-room", *longestProgram_, entry,
                    "programs and libraries stay within Windows' limit of 259 characters in an install directory of "
                    "up to " +
                        std::to_string(kMaxProgramPathLength - 1 - longest) + " characters: the longest name is " +
                        std::to_string(longest) + " characters long");
            }
        }
    }

private:
    // Records the entry's index and its name as the package spells it, not the cleaned one. The
    // index is what order later sorts by.
    void add(FindingKind kind, const char* check, std::size_t index, const ZipEntry& entry, std::string message) {
        Finding made = packageFinding(kind, check, std::move(message));
        made.entry = index;
        made.name = entry.name;
        findings_.push_back(std::move(made));
    }

    void judgeProgramPath(std::size_t index, const ZipEntry& entry, const std::string& targetPath, std::size_t length) {
        if (!haveInstallDir_) {
            // Only a strictly longer name replaces the one held, so among equals the first entry
            // is named. finish reads the result, because no single entry can be judged without
            // knowing the install directory.
            if (!longestProgram_ || length > longestProgramLength_) {
                longestProgram_ = index;
                longestProgramLength_ = length;
            }
            return;
        }
        if (length <= kMaxProgramPathLength) return;
        add(FindingKind::Warning, "program-path-length", index, entry,
            "the path " + targetPath + " is " + std::to_string(length) +
                " characters long: Windows starts no program and loads no library from a path of 260 characters or "
                "more, even where long paths are enabled");
    }

    // Whether every entry lies below one top folder, and that folder holds the program
    // the updater starts (or, without its name, any program) at its top.
    void noteLayout(std::size_t index, EntryKind kind, const std::string& cleanedName) {
        // Once the package is known not to be a single folder, no later entry can change that, and
        // the other layout fields are no longer kept up to date.
        if (!oneTopFolder_) return;
        // Reads the first element unconditionally, so the cleaned name must have at least one.
        const std::string_view top = *PathElements(cleanedName).begin();
        const std::uint64_t topKey = elementKeyDigest(top);
        if (!seenTop_) {
            seenTop_ = true;
            topKey_ = topKey;
            topName_ = std::string(top);
        } else if (topKey != topKey_) {
            oneTopFolder_ = false;
            return;
        }
        const std::size_t elements = elementCount(cleanedName);
        // A folder entry of one element, such as "app/", is the top folder itself and breaks
        // nothing.
        if (elements == 1 && kind != EntryKind::Directory) {
            oneTopFolder_ = false;  // a file at the top: the package is not one folder
            return;
        }
        // A lone folder entry does not set this; it takes something below the top element to show
        // a folder that holds content.
        if (elements >= 2) topIsFolder_ = true;
        if (programAtTop_ || kind == EntryKind::Directory) return;
        // For an unnamed program, "app/tool.exe" has two elements and counts, while
        // "app/bin/tool.exe" has three and does not. A named program may lie deeper: for the name
        // "bin/tool", "app/bin/tool.exe" matches once its first element is skipped.
        const bool program = program_.empty() ? elements == 2 && endsWithNoCase(cleanedName, ".exe")
                                              : elementsMatch(cleanedName, 1, program_);
        if (program) programAtTop_ = index;
    }

    std::vector<Finding>& findings_;
    const bool haveInstallDir_;
    std::string program_;  // the program's path below the install directory, when named
    // Starts true and can only turn false, so finish must also ask topIsFolder_, or a package
    // without entries would count as one folder.
    bool oneTopFolder_ = true;
    bool seenTop_ = false;
    bool topIsFolder_ = false;
    std::uint64_t topKey_ = 0;
    std::string topName_;
    std::optional<std::size_t> programAtTop_;
    std::optional<std::size_t> longestProgram_;
    // In UTF-16 units; meaningful only while longestProgram_ holds an index.
    std::size_t longestProgramLength_ = 0;
};

// The names of some of an earlier package's entries, read from its directory again: the
// model keeps no names. None where the package cannot be read again.
EntryNames namesReadAgain(const PackageOpener& open, const std::vector<std::string>& earlier) {
    // The returned function refers to open and earlier without copying them, so both must outlive
    // it. Package numbers start at 1, hence the subtraction when the path is looked up.
    return [&open, &earlier](std::uint32_t package, const std::vector<std::uint32_t>& entries) {
        std::vector<std::string> names;
        ZipArchive archive;
        if (openForReplay(open, earlier[package - 1], archive)) return names;
        for (const std::uint32_t entry : entries) {
            // An index beyond the directory that was read this time is passed over, so the result
            // can hold fewer names than were asked for.
            if (entry < archive.entries.size()) names.push_back(archive.entries[entry].name);
        }
        (void)closeArchive(archive);
        return names;
    };
}

// What the program the updater would start is, once every package is installed.
void judgeProgram(const InstallModel& model, const CheckSettings& settings, std::uint32_t checked,
                  std::vector<Finding>& findings) {
    // settings.appName must be set here; checkPackage calls this only when it is. A missing
    // install directory becomes an empty one, the same as in the extraction, so that the path
    // looked up agrees with the paths the model was given.
    const std::string program = executablePath(settings.installDir.value_or(""), *settings.appName);
    const LinkEnd end = followFileLinks(model, program);
    const bool isFile = end.record.kind == PathKind::File || end.record.kind == PathKind::ReadOnlyFile;
    // A link counts as the program when following it ends at a file. A chain with too many links
    // fails even if its last record is a file.
    if (end.tooManyLinks || !isFile) {
        const char* what = end.record.kind == PathKind::Directory || end.record.kind == PathKind::DirectoryLink
                               ? "a folder is there"
                               : "no package installs a file there";
        findings.push_back(packageFinding(
            FindingKind::Failure, "program-missing",
            "the updater would start " + program + " (--app-name " + *settings.appName + "), and " + what));
        return;
    }
    // The writer is the package whose entry put the file there, so a program untouched by the
    // checked package still carries an earlier number. Number 2, for instance, is
    // settings.earlier[1].
    if (end.record.writer.package != checked) {
        findings.push_back(
            packageFinding(FindingKind::Note, "program-from-earlier",
                           "the program the updater starts, " + program + ", comes from the earlier package " +
                               settings.earlier[end.record.writer.package - 1] + ": this package does not replace it"));
    }
}

// What reading the package showed beyond what extraction reads.
void judgeEvidence(const ArchiveEvidence& evidence, const ZipArchive& archive, std::vector<Finding>& findings) {
    // Reported against the entry's index in the checked archive, so the evidence and the archive
    // must come from the same opening.
    for (const ArchiveEvidence::OtherName& other : evidence.localHeaderNames) {
        findings.push_back(entryFinding(FindingKind::Warning, "local-header-name", other.entry, archive,
                                        "its local header names it " + other.name +
                                            ": the update installs the central directory's name, while other tools and "
                                            "scanners may show or install the other"));
    }
    for (const ArchiveEvidence::OtherName& other : evidence.unicodePathNames) {
        findings.push_back(entryFinding(FindingKind::Warning, "unicode-path-name", other.entry, archive,
                                        "its Unicode Path extra field (0x7075) names it " + other.name +
                                            ": tools that read the field install that name, the update installs " +
                                            archive.entries[other.entry].name));
    }
    if (evidence.bytesBefore > 0) {
        findings.push_back(
            packageFinding(FindingKind::Warning, "bytes-before-archive",
                           withThousands(evidence.bytesBefore) +
                               " byte(s) before the archive (a self-extracting program, say): the package "
                               "reads only because its offsets count them"));
    }
    if (evidence.bytesAfter > 0) {
        findings.push_back(packageFinding(
            FindingKind::Warning, "bytes-after-archive",
            withThousands(evidence.bytesAfter) + " byte(s) after the archive's end record, which no tool installs"));
    }
}

void judgeRewrites(const InstallModel& model, std::uint32_t checked, const ZipArchive& archive,
                   std::vector<Finding>& findings) {
    for (const InstallModel::Rewrite& rewrite : model.rewrites) {
        // The model covers all packages, and a rewrite made by an earlier one has entry numbers
        // that belong to another archive.
        if (rewrite.later.package != checked) continue;
        const std::size_t earlier = rewrite.earlier.entry;
        // Indices count from 0 and the message from 1, so index 4 is shown as entry 5.
        findings.push_back(entryFinding(FindingKind::Warning, "name-twice", rewrite.later.entry, archive,
                                        "entry " + std::to_string(earlier + 1) + " (" + archive.entries[earlier].name +
                                            ") is the same file: the later entry's is the one installed"));
    }
}

// Failures, warnings, notes; each kind in entry order, the package's own after.
void order(std::vector<Finding>& findings) {
    // A finding about an earlier package's entry has its package set and is grouped with those
    // that have no entry. Within that group nothing compares as less, and the stable sort keeps
    // them in the order they were added.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        const bool aEntry = a.entry && a.package.empty();
        const bool bEntry = b.entry && b.package.empty();
        if (aEntry != bEntry) return aEntry;
        return aEntry && *a.entry < *b.entry;
    });
}

}  // namespace

std::size_t countFindings(const std::vector<Finding>& findings, FindingKind kind) {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [kind](const Finding& f) { return f.kind == kind; }));
}

// Takes a base of 3 to 8 bytes ending in a tilde and digits, with an optional extension of 1 to 3.
// "PROGRA~1" passes with its tilde at 6 and the digit 1 after it, and so does "A~1.TXT". "~12" has
// nothing before the tilde, "ab~" nothing after it, and "A~1." has a period but no extension, so
// all three are refused.
bool looksLikeShortName(std::string_view element) {
    const std::size_t dot = element.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? element : element.substr(0, dot);
    const std::size_t extension = dot == std::string_view::npos ? 0 : element.size() - dot - 1;
    if (base.size() < 3 || base.size() > 8 || extension > 3 || (dot != std::string_view::npos && extension == 0)) {
        return false;
    }
    // The last tilde decides: in "A~B~1" only the 1 after the second one has to be digits.
    const std::size_t tilde = base.rfind('~');
    if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 == base.size()) return false;
    return std::all_of(base.begin() + static_cast<std::ptrdiff_t>(tilde) + 1, base.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool isProgramOrLibrary(std::string_view name) {
    // Written in lower case because endsWithNoCase lowers only the name.
    for (const std::string_view extension : {".exe", ".dll", ".com", ".scr", ".cpl", ".ocx", ".sys"}) {
        if (endsWithNoCase(name, extension)) return true;
    }
    return false;
}

CheckReport checkPackage(const CheckSettings& settings, const PackageOpener& open) {
    CheckReport report;
    auto model = std::make_unique<InstallModel>();
    const TargetFileSystem target = modelTarget(*model);
    const std::string installDir = settings.installDir.value_or("");
    std::vector<Finding>& findings = report.findings;

    for (std::size_t at = 0; at < settings.earlier.size(); ++at) {
        // Packages are numbered from 1 in install order, and the checked one takes the next
        // number: after two earlier packages it is 3. The writers in the model are compared with
        // these numbers.
        const auto package = static_cast<std::uint32_t>(at + 1);
        ZipArchive archive;
        Error failed = openForReplay(open, settings.earlier[at], archive);
        if (!failed) {
            failed = replayEarlier(archive, settings.earlier[at], package, *model, target, installDir, false, findings);
        }
        if (failed) {
            // Without this package's files the model would no longer be the install the checked
            // package meets, so nothing further is judged.
            report.status = 2;
            report.verdict = "the earlier package cannot be replayed: " + failed.message;
            return report;
        }
    }

    const auto checked = static_cast<std::uint32_t>(settings.earlier.size() + 1);
    // Has to be set before extraction, so that what the model records is credited to the checked
    // package and not to the last one replayed.
    model->writing = {checked, 0};
    ArchiveEvidence evidence;
    ZipArchive archive;
    if (Error opened = openForReplay(open, settings.package, archive, &evidence)) {
        // A package the reader refuses as a whole has no entries to list.
        report.status = 1;
        report.verdict = opened.message;
        return report;
    }
    EntryJudge judge(settings, findings);
    ExtractStats stats;
    ExtractObserver observer;
    observer.stats = &stats;
    observer.onEntryStart = [&](std::size_t index, const ZipEntry& entry, const std::string& cleanedName,
                                const std::string& targetPath) {
        // Updated before the entry is installed, so that its paths are recorded under its own
        // index; judgeRewrites relies on that to name the two entries.
        model->writing.entry = static_cast<std::uint32_t>(index);
        judge.judge(index, entry, cleanedName, targetPath);
    };
    observer.onEntryFailure = [&](std::size_t index, const Error& failure) {
        // Each failing entry gets a finding of its own, while the error that extractArchive
        // returns is kept apart for the verdict.
        findings.push_back(entryFinding(FindingKind::Failure, "entry", index, archive, failure.message));
        return true;
    };
    makeRoom(*model, archive);
    const Error first = extractArchive(archive, installDir, target, observer);
    report.entries = stats.entries;
    report.bytes = stats.bytesWritten;

    // These need the whole package: the layout is settled only after the last entry, and the
    // rewrites are complete only once extraction has ended.
    judge.finish(archive);
    judgeEvidence(evidence, archive, findings);
    judgeRewrites(*model, checked, archive, findings);
    if (stats.links > 0) {
        findings.push_back(packageFinding(
            FindingKind::Warning, "links",
            "the package makes " + std::to_string(stats.links) +
                " link(s): Windows creates a link only for a user who holds the privilege to create symbolic links "
                "(error 1314 for standard users unless developer mode is on), never on FAT or exFAT volumes, and the "
                "next update that holds the same link fails because it exists"));
    }
    if (settings.appName) judgeProgram(*model, settings, checked, findings);
    // With no earlier package there is nothing that could have been left behind.
    if (!settings.earlier.empty()) {
        noteLeftBehind(*model, static_cast<std::uint32_t>(settings.earlier.size()),
                       namesReadAgain(open, settings.earlier), findings);
    }
    // Must come before the verdict, since firstOf takes the first finding of a kind in list order
    // and would otherwise name whichever was added first.
    order(findings);

    const auto firstOf = [&findings](FindingKind kind) {
        return std::find_if(findings.begin(), findings.end(), [kind](const Finding& f) { return f.kind == kind; });
    };
    // The extraction's own error outranks the findings. The next branch catches failures that
    // extraction does not meet, such as a missing program, and warnings decide only in strict
    // mode.
    if (first) {
        report.status = 1;
        report.verdict = first.message;  // where the update stops
    } else if (const auto failure = firstOf(FindingKind::Failure); failure != findings.end()) {
        report.status = 1;
        report.verdict = failure->message;
    } else if (const auto warning = firstOf(FindingKind::Warning); settings.strict && warning != findings.end()) {
        report.status = 1;
        report.verdict = "warning (--strict): " + warning->message;
    } else {
        report.verdict = std::to_string(report.entries) + " entries, " + std::to_string(report.bytes) + " bytes";
    }
    return report;
}

}  // namespace bm
