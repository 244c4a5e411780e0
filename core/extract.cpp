#include "core/extract.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/path.h"

namespace bm {

namespace {

// Windows compares names without regard to case; ASCII folding covers the names that
// matter for the link rule below (a package that plays with non-ASCII case only gets a
// failure from the file system instead).
std::string foldCase(std::string_view path) {
    std::string folded(path);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The links this extraction created. The containment rules look at text only, so a
// link made by an earlier entry could carry a later entry's path anywhere (a link "x" to
// ".", then a link "x\y" to "..", then a file "y\evil.exe"). Nothing is written below
// such a link, and no new link text walks through one. Links that were in the install
// directory before the update are left to the file system.
struct CreatedLinks {
    std::vector<std::string> paths;  // cleaned target paths, case folded

    bool contains(const std::string& folded) const {
        return std::find(paths.begin(), paths.end(), folded) != paths.end();
    }

    bool below(const std::string& targetPath) const {
        const std::string folded = foldCase(targetPath);
        for (const std::string& link : paths) {
            if (folded.size() > link.size() && folded.compare(0, link.size(), link) == 0 &&
                folded[link.size()] == '\\') {
                return true;
            }
        }
        return false;
    }

    // Walks the link text element by element from the link's directory, as the file
    // system will when it follows the link, and reports whether a step leaves one of
    // our links (either into it or out of it by '..').
    bool walkedThrough(const std::string& linkDirectory, std::string_view linkText) const {
        if (paths.empty()) return false;
        std::string current = foldCase(linkDirectory);
        std::size_t start = 0;
        while (start <= linkText.size()) {
            std::size_t end = linkText.find('\\', start);
            if (end == std::string_view::npos) end = linkText.size();
            const std::string_view element = linkText.substr(start, end - start);
            start = end + 1;
            if (element.empty() || element == ".") continue;
            if (contains(current)) return true;
            current = element == ".." ? parentPath(current) : joinPath(current, foldCase(element));
        }
        return false;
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
    if (!linkTextStaysInside(cleanedName, text) || context.createdLinks.walkedThrough(linkDirectory, text)) {
        return refusedEntry(entry.name);
    }
    // The destination as the system will see it, decided now: a directory created by a
    // later entry does not turn this into a directory link.
    const bool directoryLink = context.target.isDirectory(linkDirectory + "\\" + text);
    if (Error created = context.target.createLink(text, targetPath, directoryLink)) return created;
    context.createdLinks.paths.push_back(foldCase(targetPath));
    return {};
}

Error extractEntry(EntryContext& context, std::size_t index) {
    const ZipEntry& entry = context.archive.entries[index];
    EntryReaderPtr reader;
    if (Error opened = openEntry(context.archive, index, reader)) return opened;

    const std::string cleanedName = cleanPath(entry.name);
    const std::string targetPath = joinPath(context.installDir, entry.name);
    Error failure;
    if (!nameStaysInside(entry.name) || context.createdLinks.below(targetPath)) {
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
    EntryContext context{archive, installDir, target, createdLinks, buffer, stats};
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
