#include "core/extract.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/path.h"

namespace bm {

namespace {

// The key under which the file system finds a path: Windows ignores the case of names
// (ASCII folding covers the names that matter here; a package that plays with non-ASCII
// case only meets a failure from the file system) and drops trailing dots and blanks
// from each element, so "A. " names the same file as "a".
std::string fileSystemKey(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(start, end - start);
        if (element != "." && element != "..") {
            while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
        }
        for (const char c : element) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (end < path.size()) key += '\\';
        start = end + 1;
    }
    return key;
}

bool isSameOrBelow(const std::string& key, const std::string& base) {
    return key.size() >= base.size() && key.compare(0, base.size(), base) == 0 &&
           (key.size() == base.size() || key[base.size()] == '\\');
}

// The links this extraction created. The containment rules look at text only, so a
// link made by an earlier entry could carry a later entry's path anywhere (a link "x" to
// ".", then a link "x\y" to "..", then a file "y\evil.exe"). So nothing is written at or
// below such a link (opening a file at a link writes where it points), no link text
// walks through one, and no link is made where an earlier link's text walks through
// (a link "b" to "a\..\b" stays inside only while "a" is a directory). Links that were in
// the install directory before the update are left to the file system.
struct CreatedLinks {
    std::vector<std::string> links;    // keys of the links' paths
    std::vector<std::string> walked;   // keys of the directories their texts walk through

    bool holds(const std::vector<std::string>& keys, const std::string& key) const {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    }

    bool atOrBelowOne(const std::string& targetPath) const {
        const std::string key = fileSystemKey(targetPath);
        for (const std::string& link : links) {
            if (isSameOrBelow(key, link)) return true;
        }
        return false;
    }

    // Walks the link text element by element from the link's directory, as the file
    // system will when it follows the link. Fails when a step leaves one of our links
    // (into it or out of it by '..'); otherwise records the directories it went through.
    bool walk(const std::string& linkDirectory, std::string_view linkText, std::vector<std::string>& through) const {
        std::string current = fileSystemKey(linkDirectory);
        std::size_t start = 0;
        while (start <= linkText.size()) {
            std::size_t end = linkText.find('\\', start);
            if (end == std::string_view::npos) end = linkText.size();
            const std::string_view element = linkText.substr(start, end - start);
            start = end + 1;
            if (element.empty() || element == ".") continue;
            if (holds(links, current)) return false;
            through.push_back(current);
            current = element == ".." ? fileSystemKey(parentPath(current))
                                      : fileSystemKey(joinPath(current, element));
        }
        return true;
    }

    // Whether a link with this text may be made at targetPath; if so, it is recorded.
    bool admit(const std::string& targetPath, const std::string& linkDirectory, std::string_view linkText) {
        const std::string key = fileSystemKey(targetPath);
        if (holds(walked, key)) return false;
        std::vector<std::string> through;
        if (!walk(linkDirectory, linkText, through)) return false;
        links.push_back(key);
        walked.insert(walked.end(), through.begin(), through.end());
        return true;
    }
};

// Sets `failure` to `candidate` unless an earlier failure stands: a close after a failure
// must not hide what went wrong first.
void keepFirst(Error& failure, Error candidate) {
    if (!failure && candidate) failure = std::move(candidate);
}

struct EntryContext {
    const ZipArchive& archive;
    const std::string& installDir;
    const TargetFileSystem& target;
    CreatedLinks& createdLinks;
    std::vector<std::uint8_t>& buffer;
    ExtractStats* stats;
    EntryReaderPtr reader;  // one for every entry: its decoder is set up once
};

Error openOutput(const TargetFileSystem& target, const std::string& path, bool ownerWrite, OutputFile& file) {
    Error opened = target.openFile(path, ownerWrite, file);
    if (opened && target.isDirectory(path)) return fileError("open", path, "is a directory");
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
        return Error("refusing to extract a link text of " + std::to_string(entry.uncompressedSize) +
                     " bytes: " + entry.name);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.uncompressedSize));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ReadResult read = readEntry(reader, std::span<std::uint8_t>(bytes).subspan(filled));
        filled += read.count;
        if (read.status == ReadStatus::Failed) return std::move(read.error);
        if (read.status == ReadStatus::End) break;
    }
    text.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(filled));
    std::replace(text.begin(), text.end(), '/', '\\');
    return {};
}

Error extractLink(EntryContext& context, const ZipEntry& entry, const std::string& cleanedName,
                  const std::string& targetPath, EntryReader& reader) {
    std::string text;
    if (Error read = readLinkText(entry, reader, text)) return read;
    const std::string linkDirectory = parentPath(targetPath);
    if (!linkTextStaysInside(cleanedName, text)) return refusedEntry(entry.name);
    // Checked before anything is created; recorded here, since a link whose creation
    // fails stops the extraction anyway.
    if (!context.createdLinks.admit(targetPath, linkDirectory, text)) return refusedEntry(entry.name);
    // The destination as the system will see it, decided now: a directory created by a
    // later entry does not turn this into a directory link.
    const bool directoryLink = context.target.isDirectory(linkDirectory + "\\" + text);
    return context.target.createLink(text, targetPath, directoryLink);
}

Error extractEntry(EntryContext& context, std::size_t index) {
    const ZipEntry& entry = context.archive.entries[index];
    EntryReaderPtr& reader = context.reader;
    if (Error opened = openEntry(context.archive, index, reader)) return opened;

    const std::string cleanedName = cleanPath(entry.name);
    const std::string targetPath = joinPath(context.installDir, entry.name);
    Error failure;
    if (!nameStaysInside(entry.name) || context.createdLinks.atOrBelowOne(targetPath)) {
        failure = refusedEntry(entry.name);
    } else {
        switch (entryKind(entry.mode)) {
            case EntryKind::Directory:
                context.target.createDirectories(targetPath);
                break;
            case EntryKind::Link:
                failure = extractLink(context, entry, cleanedName, targetPath, *reader);
                break;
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

Error refusedEntry(std::string_view name) {
    return Error("refusing to extract outside the install directory: " + std::string(name));
}

bool nameStaysInside(std::string_view name) {
    if (!name.empty() && isPathSeparator(name[0])) return false;
    if (startsWithDriveLetter(name)) return false;
    return !escapesBase(cleanPath(name));
}

bool linkTextStaysInside(std::string_view cleanedName, std::string_view linkText) {
    if (!linkText.empty() && linkText[0] == '\\') return false;
    if (startsWithDriveLetter(linkText)) return false;
    std::string fromLinkDirectory = parentPath(cleanedName);
    fromLinkDirectory.append("\\").append(linkText);
    return !escapesBase(cleanPath(fromLinkDirectory));
}

Error extractArchive(ZipArchive& archive, const std::string& installDir, const TargetFileSystem& target,
                     ExtractStats* stats) {
    CreatedLinks createdLinks;
    std::vector<std::uint8_t> buffer(kCopyBufferSize);
    EntryContext context{archive, installDir, target, createdLinks, buffer, stats, {}};
    Error failure;
    for (std::size_t index = 0; index < archive.entries.size() && !failure; ++index) {
        failure = extractEntry(context, index);
        if (!failure && stats) ++stats->entries;
    }
    keepFirst(failure, closeArchive(archive));
    return failure;
}

Error extractPackage(PackageFile package, const std::string& installDir, const TargetFileSystem& target,
                     ExtractStats* stats) {
    ZipArchive archive;
    if (Error opened = openArchive(std::move(package), archive)) return opened;
    if (!installDir.empty()) target.createDirectories(installDir);
    return extractArchive(archive, installDir, target, stats);
}

}  // namespace bm
