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
#include "core/release/replay.h"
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

// Whether the next bytes `expected` delivers are exactly `bytes`; a failure of its entry
// is a difference.
bool matchesNext(EntryBytes& expected, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::span<const std::uint8_t> piece;
        if (expected.next(bytes.size(), piece) || piece.empty() ||
            !std::equal(piece.begin(), piece.end(), bytes.begin())) {
            return false;
        }
        bytes = bytes.subspan(piece.size());
    }
    return true;
}

// Whether the entry has delivered all its bytes, its end-of-entry checks passed.
bool endsHere(EntryBytes& bytes) {
    std::span<const std::uint8_t> more;
    return !bytes.next(1, more) && more.empty() && bytes.atEnd();
}

// Whether two entries deliver the same bytes, both passing their end-of-entry checks.
bool sameEntryBytes(EntryComparison& comparison, const ZipArchive& a, std::size_t ia, const ZipArchive& b,
                    std::size_t ib) {
    if (!mayBeSame(a.entries[ia], b.entries[ib])) return false;
    EntryBytes& left = comparison.left;
    EntryBytes& right = comparison.right;
    if (left.open(a, ia) || right.open(b, ib)) return false;
    for (;;) {
        std::span<const std::uint8_t> piece;
        if (left.next(kComparePiece, piece)) return false;
        if (piece.empty()) return endsHere(right);
        if (!matchesNext(right, piece)) return false;
    }
}

// NEW replayed over the install the earlier packages left: each entry's installation is
// judged as it happens, by what it changes in the model.
class Choice {
public:
    Choice(InstallModel& model, std::vector<ZipArchive>& packages, std::uint32_t newPackage,
           std::vector<Finding>& findings, SameBytes& same)
        : model_(model),
          packages_(packages),
          newPackage_(newPackage),
          findings_(findings),
          same_(same),
          modelTarget_(modelTarget(model)) {}

    const ZipArchive& archive() const { return packages_[newPackage_ - 1]; }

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
        std::string path;  // of the read-only file or the link there
        // The bytes the file held, and what is known of the new ones beside them: the
        // same by an earlier comparison, being compared as they are written, or not the
        // same.
        std::optional<Writer> comparedWith;
        enum class Bytes : std::uint8_t { Unknown, KnownSame, Comparing, Differ } bytes = Bytes::Unknown;
    };

    bool sameAs(std::size_t index, Writer writer) {
        const Writer mine{newPackage_, static_cast<std::uint32_t>(index)};
        if (same_.same(mine, writer)) return true;
        const ZipArchive& other = packages_[writer.package - 1];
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
            if (pending_.bytes == Pending::Bytes::Comparing && !matchesNext(held_, bytes)) {
                pending_.bytes = Pending::Bytes::Differ;
            }
            return inner_.write(bytes);
        };
        file.close = [this] { return inner_.close(); };
        file.remove = [this] { inner_.remove(); };
        return {};
    }

    void startComparing(Writer writer) {
        const Writer mine{newPackage_, static_cast<std::uint32_t>(pending_.index)};
        pending_.comparedWith = writer;
        const ZipArchive& other = packages_[writer.package - 1];
        if (same_.same(mine, writer)) {
            pending_.bytes = Pending::Bytes::KnownSame;  // nothing to read
        } else if (mayBeSame(archive().entries[pending_.index], other.entries[writer.entry]) &&
                   !held_.open(other, writer.entry)) {
            pending_.bytes = Pending::Bytes::Comparing;
        } else {
            pending_.bytes = Pending::Bytes::Differ;
        }
    }

    void finishPending() {
        if (!pending_.active) return;
        pending_.active = false;
        const std::size_t index = pending_.index;
        bool changed = model_.paths.kindChanges() != pending_.kindChangesBefore;
        if (!changed && pending_.kind == EntryKind::File) {
            // The file holds the bytes it held when every byte agreed and the earlier entry
            // ended, its checks passed, exactly where this one did.
            using Bytes = Pending::Bytes;
            changed = !(pending_.bytes == Bytes::KnownSame || (pending_.bytes == Bytes::Comparing && endsHere(held_)));
            if (!changed) same_.join({newPackage_, static_cast<std::uint32_t>(index)}, *pending_.comparedWith);
        }
        if (changed) chosen_.push_back(index);
    }

    InstallModel& model_;
    std::vector<ZipArchive>& packages_;
    const std::uint32_t newPackage_;
    std::vector<Finding>& findings_;
    SameBytes& same_;
    const TargetFileSystem modelTarget_;
    Pending pending_;
    OutputFile inner_;
    EntryBytes held_;  // the bytes the file held, read as the new ones come
    EntryComparison comparison_;
    std::vector<std::size_t> chosen_;
};

// Replays the earlier packages and then the delta into a copy of the model they made
// and compares it with the one the earlier packages and NEW made; the first difference,
// or nothing.
std::string proveDelta(const InstallModel& earlierModel, const InstallModel& newModel,
                       std::vector<ZipArchive>& packages, const std::vector<std::size_t>& chosen, SameBytes& same,
                       const PackageOpener& open, const std::string& deltaPath) {
    EntryComparison comparison;
    const auto newPackage = static_cast<std::uint32_t>(packages.size());
    ZipArchive delta;
    if (Error error = openForReplay(open, deltaPath, delta)) return "the delta cannot be read: " + error.message;
    const auto deltaPackage = newPackage + 1;
    const ZipArchive& full = packages.back();
    const auto archiveOf = [&](Writer writer) -> const ZipArchive& {
        return writer.package == deltaPackage ? delta : packages[writer.package - 1];
    };
    const auto nameOf = [&](Writer writer) {
        return writer.package == 0 ? std::string("a folder") : archiveOf(writer).entries[writer.entry].name;
    };
    std::string difference;
    const auto differ = [&difference](std::string what) {
        if (difference.empty()) difference = std::move(what);
    };

    if (delta.entries.size() != chosen.size()) differ("the delta holds another number of entries");
    for (std::size_t d = 0; d < delta.entries.size() && d < chosen.size(); ++d) {
        if (!sameEntryBytes(comparison, delta, d, full, chosen[d])) {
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
    (void)extractArchive(delta, "", modelTarget(*proof), observer);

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
    (void)closeArchive(delta);
    return difference;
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

void closeAll(std::vector<ZipArchive>& packages) {
    for (ZipArchive& archive : packages) (void)closeArchive(archive);
}

}  // namespace

DeltaReport makeDelta(const DeltaSettings& settings, const PackageOpener& open, const DeltaOutput& output,
                      const ZipLimits& limits) {
    DeltaReport report;
    auto model = std::make_unique<InstallModel>();
    const TargetFileSystem target = modelTarget(*model);
    std::vector<ZipArchive> packages;
    packages.reserve(settings.earlier.size() + 1);
    for (std::size_t at = 0; at < settings.earlier.size(); ++at) {
        // Kept open: the bytes of their files are compared with NEW's.
        ZipArchive& archive = packages.emplace_back();
        Error failed = openForReplay(open, settings.earlier[at], archive);
        if (!failed) {
            failed = replayEarlier(archive, settings.earlier[at], static_cast<std::uint32_t>(at + 1), *model, target,
                                   "", true, report.findings);
        }
        if (failed) {
            closeAll(packages);
            report.status = 2;
            report.verdict = "the earlier package cannot be replayed: " + failed.message;
            return report;
        }
    }
    const InstallModel earlierModel = *model;

    const auto newPackage = static_cast<std::uint32_t>(settings.earlier.size() + 1);
    ZipArchive& full = packages.emplace_back();
    if (Error error = openForReplay(open, settings.package, full)) {
        closeAll(packages);
        report.status = 1;
        report.verdict = error.message;
        return report;
    }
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
    makeRoom(*model, full);
    (void)extractArchive(full, "", choice.target(), observer);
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
    if (report.status == 0 && !settings.earlier.empty()) {
        const auto names = [&packages](std::uint32_t package, const std::vector<std::uint32_t>& entries) {
            std::vector<std::string> found;
            found.reserve(entries.size());
            for (const std::uint32_t entry : entries) found.push_back(packages[package - 1].entries[entry].name);
            return found;
        };
        noteLeftBehind(*model, static_cast<std::uint32_t>(settings.earlier.size()), names, report.findings);
    }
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
