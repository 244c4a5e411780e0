#include "core/release/delta.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/release/check_report.h"
#include "core/install/extract.h"
#include "core/install/install_model.h"
#include "core/release/json_text.h"
#include "core/program/logger.h"

namespace bm {

namespace {

// Entries are compared through buffers of this size, never whole.
constexpr std::size_t kComparePiece = 64 * 1024;

std::uint64_t writerKey(Writer writer) { return (std::uint64_t{writer.package} << 32) | writer.entry; }

// Writers whose entries were found to hold the same bytes, in classes: a file's bytes are
// then the same whichever of them wrote it (a name twice in NEW chains them).
class SameBytes {
public:
    void join(Writer a, Writer b) { parent_[root(writerKey(a))] = root(writerKey(b)); }
    bool same(Writer a, Writer b) { return a == b || root(writerKey(a)) == root(writerKey(b)); }

private:
    std::uint64_t root(std::uint64_t key) {
        auto found = parent_.find(key);
        while (found != parent_.end() && found->second != key) {
            const auto up = parent_.find(found->second);
            if (up != parent_.end()) found->second = up->second;  // halves the way for the next look
            key = found->second;
            found = parent_.find(key);
        }
        return key;
    }

    std::unordered_map<std::uint64_t, std::uint64_t> parent_;
};

// One entry's bytes, read piece by piece through a reader of its own.
class EntryBytes {
public:
    Error open(const ZipArchive& archive, std::size_t index) {
        buffer_.resize(kComparePiece);
        held_ = {};
        ended_ = false;
        return openEntry(archive, index, reader_);
    }

    // The next bytes, at most `most`; empty at the end. A failure of the entry (damaged
    // data, a checksum) is the error.
    Error next(std::size_t most, std::span<const std::uint8_t>& bytes) {
        bytes = {};
        while (held_.empty() && !ended_) {
            const ReadResult read = readEntry(*reader_, buffer_);
            held_ = std::span<const std::uint8_t>(buffer_.data(), read.count);
            if (read.status == ReadStatus::Failed) return read.error;
            ended_ = read.status == ReadStatus::End;
        }
        bytes = held_.first(std::min(most, held_.size()));
        held_ = held_.subspan(bytes.size());
        return {};
    }

    bool atEnd() const { return ended_ && held_.empty(); }

private:
    EntryReaderPtr reader_;
    std::vector<std::uint8_t> buffer_;
    std::span<const std::uint8_t> held_;
    bool ended_ = false;
};

// Whether two entries can hold the same bytes by their directory: sizes, and CRC-32s
// where both are checked.
bool mayBeSame(const ZipEntry& a, const ZipEntry& b) {
    return a.uncompressedSize == b.uncompressedSize && (a.crc32 == b.crc32 || a.crc32 == 0 || b.crc32 == 0);
}

// Compares entries two at a time; its readers, with their buffers and decoders, serve
// every comparison, so that thousands of them cost no more memory than one.
struct EntryComparison {
    EntryBytes left;
    EntryBytes right;
};

// Whether two entries deliver the same bytes, both passing their end-of-entry checks.
bool sameEntryBytes(EntryComparison& comparison, const ZipArchive& a, std::size_t ia, const ZipArchive& b,
                    std::size_t ib) {
    if (!mayBeSame(a.entries[ia], b.entries[ib])) return false;
    EntryBytes& left = comparison.left;
    EntryBytes& right = comparison.right;
    if (left.open(a, ia) || right.open(b, ib)) return false;
    for (;;) {
        std::span<const std::uint8_t> l;
        if (left.next(kComparePiece, l)) return false;
        std::span<const std::uint8_t> r;
        if (right.next(l.empty() ? kComparePiece : l.size(), r)) return false;
        if (l.empty() || r.empty()) return l.empty() && r.empty() && left.atEnd() && right.atEnd();
        // `r` may be shorter than `l` at a piece's end: what is left of `l` comes again.
        if (!std::equal(r.begin(), r.end(), l.begin())) return false;
        if (r.size() < l.size()) {
            std::span<const std::uint8_t> rest = l.subspan(r.size());
            while (!rest.empty()) {
                if (right.next(rest.size(), r) || r.empty() || !std::equal(r.begin(), r.end(), rest.begin())) {
                    return false;
                }
                rest = rest.subspan(r.size());
            }
        }
    }
}

// A package of the replay, kept open so that its entries can be read again.
struct OpenPackage {
    std::string path;
    ZipArchive archive;
};

Error openKept(const PackageOpener& open, const std::string& path, OpenPackage& package) {
    package.path = path;
    PackageFile file;
    if (Error error = open(path, file)) return error;
    return openArchiveForExtraction(std::move(file), package.archive);
}

Finding entryFinding(FindingKind kind, const char* check, std::size_t index, const ZipArchive& archive,
                     std::string message) {
    Finding finding;
    finding.kind = kind;
    finding.check = check;
    finding.entry = index;
    finding.name = archive.entries[index].name;
    finding.message = std::move(message);
    return finding;
}

// NEW replayed over the install the earlier packages left: each entry's installation is
// judged as it happens, by what it changes in the model.
class Choice {
public:
    Choice(InstallModel& model, std::vector<OpenPackage>& packages, std::uint32_t newPackage,
           std::vector<Finding>& findings, SameBytes& same)
        : model_(model),
          packages_(packages),
          newPackage_(newPackage),
          findings_(findings),
          same_(same),
          modelTarget_(modelTarget(model)) {}

    const ZipArchive& archive() const { return packages_[newPackage_ - 1].archive; }

    TargetFileSystem target() {
        TargetFileSystem target = modelTarget_;
        target.openFile = [this](const std::string& path, bool ownerWrite, OutputFile& file) {
            return openFile(path, ownerWrite, file);
        };
        target.createLink = [this](const std::string& text, const std::string& path, bool directoryLink) {
            const PathRecord there = pathRecord(model_, path);
            const bool isLink = there.kind == PathKind::FileLink || there.kind == PathKind::DirectoryLink;
            pending_.sameLinkThere = isLink && linkText(model_, path) == text;
            pending_.path = path;
            return modelTarget_.createLink(text, path, directoryLink);
        };
        return target;
    }

    void start(std::size_t index, const ZipEntry& entry) {
        finishPending();
        pending_ = Pending{};
        comparing_ = false;
        pending_.active = true;
        pending_.index = index;
        pending_.kind = entryKind(entry.mode);
        pending_.kindChangesBefore = model_.paths.kindChanges();
        model_.writing = {newPackage_, static_cast<std::uint32_t>(index)};
    }

    bool failed(std::size_t index, const Error& failure) {
        // An entry may fail before it starts (its local header, its name): the one before
        // it is judged first.
        if (pending_.active && pending_.index != index) finishPending();
        const bool ours = pending_.active && pending_.index == index;
        const Writer mine{newPackage_, static_cast<std::uint32_t>(index)};
        if (ours && pending_.sameLinkThere) {
            // What NEW's entry would make is there: NEW holds it, as it would after an
            // update that could write it again.
            markWrittenBy(model_, pending_.path, mine);
            findings_.push_back(entryFinding(FindingKind::Note, "left-out-unchanged", index, archive(),
                                             "left out of the delta: the same link is there, where the full package's "
                                             "entry fails (" +
                                                 failure.message + ")"));
        } else if (ours && pending_.readOnlyWriter && sameAs(index, *pending_.readOnlyWriter)) {
            markWrittenBy(model_, pending_.path, mine);
            findings_.push_back(entryFinding(FindingKind::Note, "left-out-unchanged", index, archive(),
                                             "left out of the delta: the read-only file there holds the same bytes, "
                                             "where the full package's entry fails (" +
                                                 failure.message + ")"));
        } else {
            findings_.push_back(entryFinding(FindingKind::Failure, "entry", index, archive(), failure.message));
        }
        pending_.active = false;
        return true;  // every entry that would fail is told, as the checker tells them
    }

    // The last entry's judgement; the chosen entries in order.
    std::vector<std::size_t> finish() {
        finishPending();
        return std::move(chosen_);
    }

private:
    struct Pending {
        bool active = false;
        std::size_t index = 0;
        EntryKind kind = EntryKind::File;
        std::uint64_t kindChangesBefore = 0;
        bool sameLinkThere = false;
        std::optional<Writer> readOnlyWriter;
        std::string path;                    // of the read-only file or the link there
        std::optional<Writer> comparedWith;  // the writer of the bytes the file held
        bool differs = false;                // a byte, or the length, differs from them
    };

    bool sameAs(std::size_t index, Writer writer) {
        const Writer mine{newPackage_, static_cast<std::uint32_t>(index)};
        if (same_.same(mine, writer)) return true;
        const ZipArchive& other = packages_[writer.package - 1].archive;
        if (!sameEntryBytes(comparison_, archive(), index, other, writer.entry)) return false;
        same_.join(mine, writer);
        return true;
    }

    Error openFile(const std::string& path, bool ownerWrite, OutputFile& file) {
        // What the file holds now, where a link leads: a write over a read-only file fails,
        // one over a file is compared with the bytes it holds as they come.
        const LinkEnd end = followFileLinks(model_, path);
        if (!end.tooManyLinks && end.record.writer.package != 0) {
            if (end.record.kind == PathKind::ReadOnlyFile) {
                pending_.readOnlyWriter = end.record.writer;
                pending_.path = end.end;
            }
            if (end.record.kind == PathKind::File) startComparing(end.record.writer);
        }
        if (Error error = modelTarget_.openFile(path, ownerWrite, inner_)) return error;
        file.write = [this](std::span<const std::uint8_t> bytes) {
            if (pending_.comparedWith && !pending_.differs) compare(bytes);
            return inner_.write(bytes);
        };
        file.close = [this] { return inner_.close(); };
        file.remove = [this] { inner_.remove(); };
        return {};
    }

    void startComparing(Writer writer) {
        const Writer mine{newPackage_, static_cast<std::uint32_t>(pending_.index)};
        pending_.comparedWith = writer;
        if (same_.same(mine, writer)) return;  // known already: nothing to read
        const ZipArchive& other = packages_[writer.package - 1].archive;
        pending_.differs = !mayBeSame(archive().entries[pending_.index], other.entries[writer.entry]) ||
                           static_cast<bool>(held_.open(other, writer.entry));
        comparing_ = !pending_.differs;
    }

    void compare(std::span<const std::uint8_t> bytes) {
        if (!comparing_) return;
        while (!bytes.empty()) {
            std::span<const std::uint8_t> expected;
            if (held_.next(bytes.size(), expected) || expected.empty() ||
                !std::equal(expected.begin(), expected.end(), bytes.begin())) {
                pending_.differs = true;
                return;
            }
            bytes = bytes.subspan(expected.size());
        }
    }

    void finishPending() {
        if (!pending_.active) return;
        pending_.active = false;
        const std::size_t index = pending_.index;
        bool changed = model_.paths.kindChanges() != pending_.kindChangesBefore;
        if (!changed && pending_.kind == EntryKind::File) {
            // The file's bytes are the earlier ones when every byte agreed and the earlier
            // entry ended, with its checks passed, exactly where this one did.
            std::span<const std::uint8_t> more;
            const bool known = pending_.comparedWith && !comparing_ && !pending_.differs;
            const bool matched =
                comparing_ && !pending_.differs && !held_.next(1, more) && more.empty() && held_.atEnd();
            changed = !(known || matched);
            if (!changed) same_.join({newPackage_, static_cast<std::uint32_t>(index)}, *pending_.comparedWith);
        }
        comparing_ = false;
        if (changed) chosen_.push_back(index);
    }

    InstallModel& model_;
    std::vector<OpenPackage>& packages_;
    const std::uint32_t newPackage_;
    std::vector<Finding>& findings_;
    SameBytes& same_;
    const TargetFileSystem modelTarget_;
    Pending pending_;
    OutputFile inner_;
    EntryBytes held_;  // the bytes the file held, read as the new ones come
    EntryComparison comparison_;
    bool comparing_ = false;
    std::vector<std::size_t> chosen_;
};

// Replays the earlier packages and then the delta into a copy of the model they made
// and compares it with the one the earlier packages and NEW made; the first difference,
// or nothing.
std::string proveDelta(const InstallModel& earlierModel, const InstallModel& newModel,
                       std::vector<OpenPackage>& packages, const std::vector<std::size_t>& chosen, SameBytes& same,
                       const PackageOpener& open, const std::string& deltaPath) {
    EntryComparison comparison;
    const auto newPackage = static_cast<std::uint32_t>(packages.size());
    OpenPackage delta;
    if (Error error = openKept(open, deltaPath, delta)) return "the delta cannot be read: " + error.message;
    const auto deltaPackage = newPackage + 1;
    const ZipArchive& full = packages.back().archive;
    const auto archiveOf = [&](Writer writer) -> const ZipArchive& {
        return writer.package == deltaPackage ? delta.archive : packages[writer.package - 1].archive;
    };
    const auto nameOf = [&](Writer writer) {
        return writer.package == 0 ? std::string("a folder") : archiveOf(writer).entries[writer.entry].name;
    };
    std::string difference;
    const auto differ = [&difference](std::string what) {
        if (difference.empty()) difference = std::move(what);
    };

    if (delta.archive.entries.size() != chosen.size()) differ("the delta holds another number of entries");
    for (std::size_t d = 0; d < delta.archive.entries.size() && d < chosen.size(); ++d) {
        if (!sameEntryBytes(comparison, delta.archive, d, full, chosen[d])) {
            differ("entry " + std::to_string(d + 1) + " of the delta is not entry " + std::to_string(chosen[d] + 1) +
                   " (" + full.entries[chosen[d]].name + ") of the full package");
        }
        same.join({deltaPackage, static_cast<std::uint32_t>(d)}, {newPackage, static_cast<std::uint32_t>(chosen[d])});
    }

    auto proof = std::make_unique<InstallModel>(earlierModel);
    ExtractObserver observer;
    observer.keepArchiveOpen = true;
    observer.onEntryStart = recordWriters(*proof, deltaPackage);
    observer.onEntryFailure = [&](std::size_t index, const Error& failure) {
        differ("entry " + std::to_string(index + 1) + " of the delta fails: " + failure.message);
        return true;
    };
    (void)extractArchive(delta.archive, "", modelTarget(*proof), observer);

    const auto isFile = [](PathKind kind) { return kind == PathKind::File || kind == PathKind::ReadOnlyFile; };
    newModel.paths.forEach([&](std::uint64_t key, const PathRecord& expected) {
        const PathRecord got = proof->paths.record(key);
        if (got.kind != expected.kind) {
            differ("what " + nameOf(expected.writer) + " made is another kind of path after the delta");
        } else if (isFile(got.kind) && !same.same(got.writer, expected.writer)) {
            const ZipArchive& a = archiveOf(got.writer);
            const ZipArchive& b = archiveOf(expected.writer);
            if (sameEntryBytes(comparison, a, got.writer.entry, b, expected.writer.entry)) {
                same.join(got.writer, expected.writer);
            } else {
                differ("the file " + nameOf(expected.writer) + " writes holds other bytes after the delta");
            }
        }
    });
    proof->paths.forEach([&](std::uint64_t key, const PathRecord& got) {
        if (got.kind != PathKind::Absent && newModel.paths.record(key).kind == PathKind::Absent) {
            differ("the delta makes a path the full package does not: " + nameOf(got.writer));
        }
    });
    if (proof->linkTexts != newModel.linkTexts) differ("a link's text differs after the delta");
    (void)closeArchive(delta.archive);
    return difference;
}

std::string withThousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// A size for people: bytes, kB, MB or GB (powers of ten), one decimal.
std::string sizeText(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    const char* units[] = {"kB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    const auto tenths = static_cast<std::uint64_t>(std::llround(value * 10.0));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[unit];
}

void closeAll(std::vector<OpenPackage>& packages) {
    for (OpenPackage& package : packages) (void)closeArchive(package.archive);
}

}  // namespace

DeltaReport makeDelta(const DeltaSettings& settings, const PackageOpener& open, const DeltaOutput& output,
                      const ZipLimits& limits) {
    DeltaReport report;
    auto model = std::make_unique<InstallModel>();
    const TargetFileSystem target = modelTarget(*model);
    std::vector<OpenPackage> packages;
    packages.reserve(settings.earlier.size() + 1);

    for (std::size_t at = 0; at < settings.earlier.size(); ++at) {
        const auto package = static_cast<std::uint32_t>(at + 1);
        packages.emplace_back();
        if (Error error = openKept(open, settings.earlier[at], packages.back())) {
            packages.pop_back();
            closeAll(packages);
            report.status = 2;
            report.verdict = "the earlier package cannot be replayed: " + error.message;
            return report;
        }
        const ZipArchive& archive = packages.back().archive;
        ExtractObserver observer;
        observer.keepArchiveOpen = true;
        observer.onEntryStart = recordWriters(*model, package);
        observer.onEntryFailure = [&](std::size_t index, const Error& failure) {
            Finding note = entryFinding(FindingKind::Note, "earlier-package-entry", index, archive, failure.message);
            note.package = settings.earlier[at];
            report.findings.push_back(std::move(note));
            return true;
        };
        model->writing = {package, 0};
        model->paths.reserve(std::max(model->paths.size(), archive.entries.size() + archive.entries.size() / 8));
        (void)extractArchive(packages.back().archive, "", target, observer);
    }
    const InstallModel earlierModel = *model;

    const auto newPackage = static_cast<std::uint32_t>(settings.earlier.size() + 1);
    packages.emplace_back();
    if (Error error = openKept(open, settings.package, packages.back())) {
        closeAll(packages);
        report.status = 1;
        report.verdict = error.message;
        return report;
    }
    const ZipArchive& full = packages.back().archive;
    report.entries = full.entries.size();
    report.packageBytes = full.file.size;
    for (const ZipEntry& entry : full.entries) report.bytes += entry.uncompressedSize;

    SameBytes same;
    Choice choice(*model, packages, newPackage, report.findings, same);
    ExtractObserver observer;
    observer.keepArchiveOpen = true;
    observer.onEntryStart = [&choice](std::size_t index, const ZipEntry& entry, const std::string&,
                                      const std::string&) { choice.start(index, entry); };
    observer.onEntryFailure = [&choice](std::size_t index, const Error& failure) {
        return choice.failed(index, failure);
    };
    model->writing = {newPackage, 0};
    model->paths.reserve(std::max(model->paths.size(), full.entries.size() + full.entries.size() / 8));
    (void)extractArchive(packages.back().archive, "", choice.target(), observer);
    report.chosenEntries = choice.finish();
    report.chosen = report.chosenEntries.size();
    for (const std::size_t index : report.chosenEntries) report.chosenBytes += full.entries[index].uncompressedSize;

    const auto failure = std::find_if(report.findings.begin(), report.findings.end(),
                                      [](const Finding& f) { return f.kind == FindingKind::Failure; });
    if (failure != report.findings.end()) {
        // The full package does not install over the earlier ones: no delta can install
        // what it installs.
        report.status = 1;
        report.verdict = failure->message;
    } else if (Error error = copyEntries(full, report.chosenEntries, output.write, limits, report.deltaBytes)) {
        report.status = 1;
        report.verdict = "the delta cannot be written: " + error.message;
    } else if (Error finished = output.finish()) {
        report.status = 1;
        report.verdict = "the delta cannot be written: " + finished.message;
    } else if (const std::string difference =
                   proveDelta(earlierModel, *model, packages, report.chosenEntries, same, open, output.path);
               !difference.empty()) {
        report.status = 1;
        report.verdict = "the delta does not install what the full package installs, so none is written: " + difference;
    } else {
        report.verdict = withThousands(report.chosen) + " of " + withThousands(report.entries) + " entries, " +
                         sizeText(report.chosenBytes) + " of " + sizeText(report.bytes) + " (the delta package " +
                         sizeText(report.deltaBytes) + ", the full one " + sizeText(report.packageBytes) + ")";
    }
    if (report.status == 0 && !settings.earlier.empty())
        noteLeftBehind(*model, settings.earlier, open, report.findings);
    std::stable_sort(report.findings.begin(), report.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.kind < b.kind; });
    closeAll(packages);
    return report;
}

std::string deltaReportText(const DeltaReport& report) {
    std::string text;
    for (const Finding& finding : report.findings) text += findingLines(finding);
    return text + printableText(report.verdict) + "\n";
}

std::string deltaReportJson(const DeltaReport& report, const DeltaSettings& settings, const std::string& deltaPath) {
    JsonText json;
    json.beginObject();
    json.key("package").value(printableText(settings.package));
    json.key("delta").value(printableText(deltaPath));
    json.key("status").value(static_cast<std::uint64_t>(report.status));
    json.key("verdict").value(report.status == 0 ? "written" : report.status == 1 ? "fails" : "error");
    json.key("message").value(printableText(report.verdict));
    json.key("entries").value(static_cast<std::uint64_t>(report.entries));
    json.key("chosen").value(static_cast<std::uint64_t>(report.chosen));
    json.key("bytes").value(report.bytes);
    json.key("chosenBytes").value(report.chosenBytes);
    json.key("packageBytes").value(report.packageBytes);
    json.key("deltaBytes").value(report.deltaBytes);
    json.key("chosenEntries").beginArray();
    for (const std::size_t index : report.chosenEntries) json.value(static_cast<std::uint64_t>(index + 1));
    json.endArray();
    writeFindingsJson(json, report.findings);
    json.endObject();
    return json.text() + "\n";
}

}  // namespace bm
