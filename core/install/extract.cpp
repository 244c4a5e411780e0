#include "core/install/extract.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/install/extract_messages.h"
#include "core/install/file_name.h"
#include "core/text/path.h"
#include "core/install/place.h"

namespace bm {

namespace {

// The install directory's place; every other place is derived from it.
constexpr Place kInstallDirectory = 0x6A09E667F3BCC908u;

// The links this extraction created. The containment rules look at text only, so a
// link made by an earlier entry could carry a later entry's path anywhere (a link "x" to
// ".", then a link "x\y" to "..", then a file "y\evil.exe"). So nothing is written at or
// below such a link (opening a file at a link writes where it points), no link text
// walks through one, and no link is made where an earlier link's text walks through
// (a link "b" to "a\..\b" stays inside only while "a" is a directory). Links that were in
// the install directory before the update are left to the file system.
//
// Places below the install directory are known by a 64-bit digest of their path of
// element keys, not by their text, so every step costs the length of its element and a
// place costs a few words, however long the names and texts are. Two places whose
// digests met would in almost every case only make an entry refused; the one way to an
// admission, a name whose digest meets a short spelling's, means finding a 64-bit value
// chosen by the file system, which no package can afford.
struct CreatedLinks {
    std::unordered_set<Place> links;
    std::unordered_set<Place> walked;                 // the directories their texts walk through
    std::unordered_map<Place, Place> otherSpellings;  // a short name's place -> the long name's

    Place child(Place parent, std::string_view element) const {
        const Place spelled = childPlace(parent, element);
        const auto alias = otherSpellings.find(spelled);
        return alias == otherSpellings.end() ? spelled : alias->second;
    }

    // The places from the install directory down to a cleaned name inside it.
    std::vector<Place> placesAlong(std::string_view cleanedName) const {
        std::vector<Place> places{kInstallDirectory};
        for (const std::string_view element : PathElements(cleanedName)) {
            if (element != ".") places.push_back(child(places.back(), element));
        }
        return places;
    }

    bool atOrBelowOne(std::string_view cleanedName) const {
        if (links.empty()) return false;  // the usual package: no cost at all
        Place place = kInstallDirectory;
        for (const std::string_view element : PathElements(cleanedName)) {
            if (element == ".") continue;
            place = child(place, element);
            if (links.count(place) != 0) return true;
        }
        return false;
    }

    // Where a link would be made and the directories its text walks through.
    struct Admission {
        Place link = 0;
        std::vector<Place> through;
    };

    // Whether a link with this text may be made at the cleaned name. The text is walked
    // element by element from the link's directory, as the file system will when it
    // follows the link: no step may leave one of our links (into it, or out of it by
    // ".."), and no link goes where a walk went.
    bool admit(std::string_view cleanedName, std::string_view linkText, Admission& admission) const {
        std::vector<Place> along = placesAlong(cleanedName);
        // A link in the install directory's own place ("a/..") would carry every later
        // entry wherever it points.
        if (along.size() < 2) return false;
        admission.link = along.back();
        if (walked.count(admission.link) != 0) return false;
        along.pop_back();
        for (const std::string_view element : PathElements(linkText)) {
            if (element == ".") continue;
            const Place current = along.back();
            if (links.count(current) != 0) return false;
            admission.through.push_back(current);
            if (element != "..") {
                along.push_back(child(current, element));
            } else if (along.size() > 1) {
                along.pop_back();
            } else {
                return false;  // above the install directory; the text rule refuses it first
            }
        }
        return true;
    }

    // Records a link once it was made. One whose creation failed is not recorded: the
    // checker, going on past it, must judge later entries by the links that exist.
    void record(const Admission& admission) {
        links.insert(admission.link);
        walked.insert(admission.through.begin(), admission.through.end());
    }

    // Records the short spelling of a created link's path (each element's short name,
    // or its long one), so a later name or text reaches the same places either way.
    void addShortSpelling(std::string_view cleanedName, std::string_view shortPath) {
        std::vector<std::string_view> shortElements;
        for (const std::string_view element : PathElements(shortPath)) {
            if (element != ".") shortElements.push_back(element);
        }
        const std::vector<Place> along = placesAlong(cleanedName);
        const std::size_t depth = along.size() - 1;
        if (shortElements.size() < depth) return;
        const std::size_t first = shortElements.size() - depth;
        for (std::size_t i = 0; i < depth; ++i) {
            const Place spelled = childPlace(along[i], shortElements[first + i]);
            if (spelled != along[i + 1]) otherSpellings.emplace(spelled, along[i + 1]);
        }
    }
};

// Whether a name, given with its cleaned form, stays inside the directory it is joined to.
bool cleanedNameStaysInside(std::string_view name, std::string_view cleanedName) {
    if (!name.empty() && isPathSeparator(name[0])) return false;
    if (startsWithDriveLetter(name)) return false;
    return !escapesBase(cleanedName);
}

// The refusal for an entry whose name or link text would leave the install directory.
Error refusedEntry(std::string_view name) { return Error(refusedOutsideInstallDirectory(name)); }

// Whether a link text (backslashes only) read from the directory part of the cleaned
// entry name stays inside: not rooted, no drive, not climbing out once cleaned.
bool linkTextStaysInside(std::string_view cleanedName, std::string_view linkText) {
    if (!linkText.empty() && linkText[0] == '\\') return false;
    if (startsWithDriveLetter(linkText)) return false;
    std::string fromLinkDirectory = parentPath(cleanedName);
    fromLinkDirectory.append("\\").append(linkText);
    return !escapesBase(cleanPath(fromLinkDirectory));
}

// The refusal of an entry by its name (extract_messages.h).
using Refusal = std::string (*)(std::string_view entryName);

// Why the system would not read an element as a file of its own name, or null.
Refusal unusableElement(std::string_view element) {
    if (isDeviceName(element)) return refusedAsDevice;
    if (isDotsAndBlanks(element)) return refusedAsDotsAndBlanks;
    return nullptr;
}

// The refusal of an entry with an element that names no file of its own; none when
// every element of the path (with '\\' separators) is a usable name.
Error refuseUnusableElements(std::string_view path, std::string_view entryName) {
    for (const std::string_view element : PathElements(path)) {
        if (const Refusal refused = unusableElement(element)) return Error(refused(entryName));
    }
    return {};
}

// The refusal of a name or link text that holds a colon anywhere. On NTFS "ok.txt:hidden"
// writes a stream of ok.txt that nobody sees, and a colon in a directory element does
// the same to a directory; no other file system takes a colon in a name at all. A drive
// ("C:x") is refused before this as leaving the install directory.
Error refuseStreams(std::string_view path, std::string_view entryName, Refusal refused) {
    if (path.find(':') == std::string_view::npos) return {};
    return Error(refused(entryName));
}

// Sets `failure` to `candidate` unless an earlier failure stands: a close after a failure
// must not hide what went wrong first.
void keepFirst(Error& failure, Error candidate) {
    if (!failure && candidate) failure = std::move(candidate);
}

struct EntryContext {
    const ZipArchive& archive;
    const std::string cleanedInstallDir;  // cleaned once; every target is joined to it
    const TargetFileSystem& target;
    CreatedLinks& createdLinks;
    std::vector<std::uint8_t>& buffer;
    ExtractStats* stats;
    const EntryStartHandler& onEntryStart;
    EntryReaderPtr reader;  // one for every entry: its decoder is set up once
};

Error openOutput(const TargetFileSystem& target, const std::string& path, bool ownerWrite, OutputFile& file) {
    Error opened = target.openFile(path, ownerWrite, file);
    if (opened && target.isDirectory(path)) return fileError("open", path, kIsDirectory);
    return opened;
}

// Copies the entry into the open file. Bytes delivered together with the end or a
// failure are written before the status is looked at.
Error copyData(EntryReader& reader, OutputFile& file, std::vector<std::uint8_t>& buffer, ExtractStats* stats) {
    for (;;) {
        ReadResult read = readEntry(reader, buffer);
        if (read.count > 0) {
            if (Error written = file.write(std::span<const std::uint8_t>(buffer.data(), read.count))) return written;
            if (stats) stats->bytesWritten += read.count;
        }
        if (read.status == ReadStatus::Failed) return std::move(read.error);
        if (read.status == ReadStatus::End) return {};
    }
}

Error extractFile(EntryContext& context, const ZipEntry& entry, const std::string& targetPath, EntryReader& reader) {
    context.target.createDirectories(parentPath(targetPath));
    OutputFile file;
    Error failure = openOutput(context.target, targetPath, (entry.mode & kModeOwnerWrite) != 0, file);
    if (failure) {
        (void)closeEntry(reader);  // closed all the same; the open failure stays the result
        return failure;
    }
    failure = copyData(reader, file, context.buffer, context.stats);
    keepFirst(failure, file.close());
    keepFirst(failure, closeEntry(reader));
    if (failure && file.remove) file.remove();
    return failure;
}

// Reads the whole link text. The reader fills the buffer as far as the data go; for a
// stored entry no read is made past its last byte, so no end-of-entry check runs.
Error readLinkText(const ZipEntry& entry, EntryReader& reader, std::string& text) {
    if (entry.uncompressedSize > kMaxLinkTextSize) {
        return Error(refusedLinkTextSize(entry.uncompressedSize, entry.name));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.uncompressedSize));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ReadResult read = readEntry(reader, std::span<std::uint8_t>(bytes).subspan(filled));
        filled += read.count;
        if (read.status == ReadStatus::Failed) return std::move(read.error);
        if (read.status == ReadStatus::End) break;
    }
    text = withBackslashes(std::string_view(reinterpret_cast<const char*>(bytes.data()), filled));
    return {};
}

Error extractLink(EntryContext& context, const ZipEntry& entry, const std::string& cleanedName,
                  const std::string& targetPath, EntryReader& reader) {
    std::string text;
    if (Error read = readLinkText(entry, reader, text)) return read;
    // The system would read the text only up to a NUL: checking the whole text would
    // judge another link than the one made.
    if (text.find('\0') != std::string::npos || !linkTextStaysInside(cleanedName, text)) {
        return refusedEntry(entry.name);
    }
    if (Error unusable = refuseUnusableElements(text, entry.name)) return unusable;
    if (Error stream = refuseStreams(text, entry.name, refusedStreamInLinkText)) return stream;
    // Checked before anything is created, recorded once the link exists.
    CreatedLinks::Admission admission;
    if (!context.createdLinks.admit(cleanedName, text, admission)) return refusedEntry(entry.name);
    // The destination as the system will see it, decided now: a directory created by a
    // later entry does not turn this into a directory link.
    const std::string linkDirectory = parentPath(targetPath);
    const bool directoryLink = context.target.isDirectory(linkDirectory + "\\" + text);
    if (Error created = context.target.createLink(text, targetPath, directoryLink)) return created;
    context.createdLinks.record(admission);
    if (context.stats) ++context.stats->links;
    if (!context.target.shortSpelling) return {};
    std::string shortPath;
    if (Error spelled = context.target.shortSpelling(targetPath, shortPath)) return spelled;
    context.createdLinks.addShortSpelling(cleanedName, shortPath);
    return {};
}

// Refuses a name before anything is created for it: one that holds a NUL (the system
// would see only the text before it), leaves the install directory, names a device or
// nothing, names a stream, or leads through a link this extraction made.
Error checkEntryName(const EntryContext& context, const ZipEntry& entry, const std::string& cleanedName) {
    if (entry.name.find('\0') != std::string::npos || !cleanedNameStaysInside(entry.name, cleanedName)) {
        return refusedEntry(entry.name);
    }
    if (Error unusable = refuseUnusableElements(cleanedName, entry.name)) return unusable;
    // The whole name, elements that cleaning drops included: no package needs a colon.
    if (Error stream = refuseStreams(entry.name, entry.name, refusedStreamInName)) return stream;
    if (context.createdLinks.atOrBelowOne(cleanedName)) return refusedEntry(entry.name);
    return {};
}

Error extractEntry(EntryContext& context, std::size_t index) {
    const ZipEntry& entry = context.archive.entries[index];
    EntryReaderPtr& reader = context.reader;
    if (Error opened = openEntry(context.archive, index, reader)) return opened;

    const std::string cleanedName = withTrailingPeriodsAndBlanksDropped(cleanPath(entry.name));
    Error failure = checkEntryName(context, entry, cleanedName);
    if (!failure) {
        const std::string targetPath = joinCleanedName(context.cleanedInstallDir, cleanedName);
        if (context.onEntryStart) context.onEntryStart(index, entry, cleanedName, targetPath);
        switch (entryKind(entry.mode)) {
        case EntryKind::Directory: context.target.createDirectories(targetPath); break;
        case EntryKind::Link: failure = extractLink(context, entry, cleanedName, targetPath, *reader); break;
        case EntryKind::File:
            // Closes its own file and the reader, in that order.
            return extractFile(context, entry, targetPath, *reader);
        }
    }
    keepFirst(failure, closeEntry(*reader));
    return failure;
}

}  // namespace

EntryKind entryKind(std::uint32_t mode) {
    if (mode & kModeDirectory) return EntryKind::Directory;
    if (mode & kModeSymlink) return EntryKind::Link;
    return EntryKind::File;
}

// Every entry of an open archive, in directory order; closes the archive on every path.
Error extractArchive(ZipArchive& archive, const std::string& installDir, const TargetFileSystem& target,
                     const ExtractObserver& observer) {
    if (!installDir.empty()) target.createDirectories(installDir);
    CreatedLinks createdLinks;
    std::vector<std::uint8_t> buffer(kCopyBufferSize);
    ExtractStats* stats = observer.stats;
    const EntryFailureHandler& onEntryFailure = observer.onEntryFailure;
    EntryContext context{archive, cleanPath(installDir), target, createdLinks, buffer,
                         stats,   observer.onEntryStart, {}};
    Error firstFailure;
    for (std::size_t index = 0; index < archive.entries.size(); ++index) {
        Error failure;
        bool outOfMemory = false;
        try {
            failure = extractEntry(context, index);
        } catch (const std::bad_alloc&) {
            // The entry's file and reader are closed by their owners as the stack unwinds.
            // What an entry may allocate is bounded (a link text by its cap, the walk of
            // links by the text's length), so this is a machine short of memory.
            failure = Error(outOfMemoryExtracting(archive.entries[index].name));
            outOfMemory = true;
        }
        if (!failure) {
            if (stats) ++stats->entries;
            continue;
        }
        const bool goOn = !outOfMemory && onEntryFailure && onEntryFailure(index, failure);
        keepFirst(firstFailure, std::move(failure));
        if (!goOn) break;
    }
    if (!observer.keepArchiveOpen) keepFirst(firstFailure, closeArchive(archive));
    return firstFailure;
}

Error openArchiveForExtraction(PackageFile package, ZipArchive& archive, ArchiveEvidence* evidence) {
    try {
        return openArchive(std::move(package), archive, evidence);
    } catch (const std::bad_alloc&) {
        // The directory's size is bounded by the package's, so only a machine short of
        // memory gets here; the file's owner closed it.
        return Error(kOutOfMemoryReadingPackage);
    }
}

Error extractPackage(PackageFile package, const std::string& installDir, const TargetFileSystem& target,
                     const ExtractObserver& observer) {
    ZipArchive archive;
    if (Error opened = openArchiveForExtraction(std::move(package), archive)) return opened;
    return extractArchive(archive, installDir, target, observer);
}

}  // namespace bm
