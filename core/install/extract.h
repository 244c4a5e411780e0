#pragma once
// Extraction of a package over an install directory. The loop decides everything that
// can be decided on text (target paths, containment, entry kinds, the order of closes,
// which failure wins) and reaches the disk only through a TargetFileSystem, so the same
// loop writes real files on Windows, writes nothing in the package checker and runs over
// an in-memory fake in tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/error.h"
#include "core/zip/zip_reader.h"

namespace bm {

// A file opened for writing. Its errors are complete messages ("write <path>: <msg>").
struct OutputFile {
    std::function<Error(std::span<const std::uint8_t> bytes)> write;
    std::function<Error()> close;
    // Called after close when the entry failed: deletes the incomplete file, clearing a
    // read-only attribute that the open set. Best effort; the entry's failure stands.
    std::function<void()> remove;
};

// Paths given to these functions are cleaned UTF-8 target paths.
struct TargetFileSystem {
    // Creates the directory and its missing parents; an existing directory counts as
    // created. Failures are not reported: a later open or link then fails by itself.
    std::function<void(const std::string& path)> createDirectories;
    // Opens the file for writing. ownerWrite false: an existing file is emptied and keeps
    // its attributes, a new one is created read-only. An error ("open <path>: <msg>")
    // leaves the target as it was.
    std::function<Error(const std::string& path, bool ownerWrite, OutputFile& file)> openFile;
    // Creates a link at `path` whose text is `text` (backslashes only); the error is a
    // complete "symlink <text> <path>: <msg>".
    std::function<Error(const std::string& text, const std::string& path, bool directoryLink)> createLink;
    // True when the path exists now and is a directory, links followed.
    std::function<bool(const std::string& path)> isDirectory;
    // The spelling of an existing path with each element's short (8.3) name where the
    // file system gave it one, so a link just made is known under every name that
    // reaches it; empty when the path does not exist. Left unset by targets without
    // short names. An error ("<op> <path>: <msg>") stops the extraction.
    std::function<Error(const std::string& path, std::string& shortPath)> shortSpelling;
};

// Every file's data pass through one buffer of this size, so memory does not grow with
// the size of an entry. The decoder keeps the last 32 KiB of every buffer it fills as its
// window, a copy of them, and the matches in a buffer's first 32 KiB reach into that
// window, the slower copy: eight times the window keeps both to an eighth of the data.
inline constexpr std::size_t kCopyBufferSize = 262144;

// A link text is read whole into a buffer of its declared size. No Windows path is
// longer than 32,767 UTF-16 units, which is at most 96 KiB of UTF-8 in theory but never
// a sensible link; 64 KiB bounds the buffer far below any memory concern.
inline constexpr std::uint64_t kMaxLinkTextSize = 65536;

enum class EntryKind { Directory, Link, File };

// Directory flag first: an entry with both flags is a directory.
EntryKind entryKind(std::uint32_t mode);

// What one extraction did, for the package checker and the benchmark.
struct ExtractStats {
    std::size_t entries = 0;
    std::uint64_t bytesWritten = 0;
    std::size_t links = 0;  // links created
};

// Told of each entry that fails, with its index in directory order. The updater sets
// none and stops at the first failure. The package checker goes on, so that one pass
// lists every entry that would fail (a hostile package may hold thousands of them, and
// starting again after each would cost their number times the package): it returns
// true to go on with the next entry. The failing entry is then as good as not written:
// an open failure leaves its target as it was, a file whose entry fails after its open is
// removed by the target, and a link that could not be made does not count as made.
using EntryFailureHandler = std::function<bool(std::size_t index, const Error& failure)>;

// Told of each entry whose name passed the checks, before anything is made for it: its
// index in directory order, the entry, its name as the extraction writes it (cleaned,
// trailing dots and blanks dropped) and its target path. The package checker judges the
// entry here, and tells its model which entry the target's calls that follow are for.
using EntryStartHandler = std::function<void(std::size_t index, const ZipEntry& entry, const std::string& cleanedName,
                                             const std::string& targetPath)>;

// What callers other than the updater learn of an extraction (the package checker, the
// delta tool, tests and benchmarks); the updater sets none of it.
struct ExtractObserver {
    ExtractStats* stats = nullptr;
    EntryFailureHandler onEntryFailure;
    EntryStartHandler onEntryStart;
    // extractArchive leaves the archive's file open, for the caller to read its entries
    // again and close it (closeArchive): the delta tool compares and copies them.
    bool keepArchiveOpen = false;
};

// Opens the package, creates the install directory (only once the package was read) and
// extracts every entry below it in directory order. Stops at the first failure (unless
// onEntryFailure asks to go on), closes the package on every path and returns the first
// failure. A package that cannot be read creates nothing; a machine short of memory
// stops the extraction whatever the handler says.
Error extractPackage(PackageFile package, const std::string& installDir, const TargetFileSystem& target,
                     const ExtractObserver& observer = {});

// The same over an archive opened already (openArchive): the caller keeps its entries
// after the extraction, which closes its file on every path as extractPackage does
// (unless the observer keeps it open).
Error extractArchive(ZipArchive& archive, const std::string& installDir, const TargetFileSystem& target,
                     const ExtractObserver& observer = {});

// Opens an archive as extractPackage does: a machine short of memory is a failure, not an
// exception. `evidence` as openArchive gathers it.
Error openArchiveForExtraction(PackageFile package, ZipArchive& archive, ArchiveEvidence* evidence = nullptr);

}  // namespace bm
