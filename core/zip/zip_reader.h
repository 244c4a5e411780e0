#pragma once
// Reader of the update package, a ZIP archive. It reads the package only through the
// positional reads of a PackageFile, so the same code reads a real file on Windows
// and bytes in memory in tests, fuzzers and the checker.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace bm {

// An open package file. readAt fills `into` from `offset` and sets `got`; got is
// smaller than into.size() only at the end of the file. Its errors are complete
// messages ("read <path>: <system message>").
struct PackageFile {
    std::string path;
    std::uint64_t size = 0;
    std::function<Error(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got)> readAt;
    std::function<Error()> close;
};

// A package held in memory (tests, fuzzers); its close never fails.
PackageFile memoryPackageFile(std::string path, std::vector<std::uint8_t> bytes);

// Mode word flags; the low 9 bits are the permission bits (octal 0777).
inline constexpr std::uint32_t kModeDirectory = 0x80000000u;
inline constexpr std::uint32_t kModeSymlink = 0x08000000u;
inline constexpr std::uint32_t kModeOwnerWrite = 0200;

// What the entry's local header gave when the archive was opened. A header past the end
// of the file or without its signature is reported when the entry is opened, as the
// entries before it may still be extracted.
enum class LocalHeader : std::uint8_t { Read, PastEnd, NoSignature };

struct ZipEntry {
    // The stored name as UTF-8: code page 437 for a name without the UTF-8 flag that
    // is not valid UTF-8, otherwise UTF-8 with U+FFFD for bytes that are not.
    std::string name;
    std::uint8_t hostSystem = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t mode = 0;  // derived from host system, attributes and name
    LocalHeader localHeader = LocalHeader::Read;
    // Where the compressed data begin: after the local header's name and extra field,
    // whose lengths only the local header gives. Read once, when the archive is opened.
    std::uint64_t dataOffset = 0;
    // Where the entry's central directory record starts: the delta tool copies it.
    std::uint64_t centralHeaderOffset = 0;
};

struct ZipArchive {
    PackageFile file;
    std::vector<ZipEntry> entries;  // central-directory order
    // Different for every opened archive: a reader used again keeps the bytes it read
    // ahead only while it reads entries of the same one.
    std::uint64_t serial = 0;
};

// What a package holds beyond what extraction reads, gathered for the package checker:
// none of it changes what an update installs, but each makes the package read otherwise
// in other tools, or hides bytes in it.
struct ArchiveEvidence {
    // Bytes before the first local header (a self-extracting program, say: its package
    // reads only because the offsets count them) and after the end record's comment.
    std::uint64_t bytesBefore = 0;
    std::uint64_t bytesAfter = 0;
    // An entry's name as some other record gives it, where that differs from the central
    // directory's, which alone decides what is installed.
    struct OtherName {
        std::size_t entry = 0;
        std::string name;  // UTF-8, read as the directory's names are read
    };
    std::vector<OtherName> localHeaderNames;
    // Info-ZIP's Unicode Path extra field (tag 0x7075), where its checksum says it was
    // written for the directory's stored name, as the tools that read it require.
    std::vector<OtherName> unicodePathNames;
};

// Reads the central directory and every entry's local header. A package in which the
// compressed data of two entries share a byte is refused ("zip: not a valid zip file"):
// no tool writes one, and it lets a small package deliver the same large data over and
// over. Takes the file; on failure the file is closed and the failure (not a close
// failure) is returned. With `evidence`, also gathers what ArchiveEvidence lists, in the
// same reads.
Error openArchive(PackageFile file, ZipArchive& archive, ArchiveEvidence* evidence = nullptr);

// Closes the package file; the system's close failure, if any.
Error closeArchive(ZipArchive& archive);

struct EntryReader;  // one entry's data stream; opaque
struct EntryReaderDeleter {
    void operator()(EntryReader* reader) const;
};
using EntryReaderPtr = std::unique_ptr<EntryReader, EntryReaderDeleter>;

// Prepares the data stream from what opening the archive read of the local header. The
// reader refers to the archive, which must outlive it. A reader passed in is used again
// for this entry, with the decoder and buffers it holds, so reading entry after entry
// through one reader allocates nothing after the first deflate entry. On failure
// `reader` is empty.
Error openEntry(const ZipArchive& archive, std::size_t index, EntryReaderPtr& reader);

enum class ReadStatus { More, End, Failed };

struct ReadResult {
    std::size_t count = 0;  // bytes delivered into the buffer, also with End and Failed
    ReadStatus status = ReadStatus::More;
    Error error;  // with Failed
};

// Delivers uncompressed bytes. End comes with the end-of-entry checks passed; a
// failed check is reported instead, and again by every later read.
ReadResult readEntry(EntryReader& reader, std::span<std::uint8_t> buffer);

// A deflate entry whose stream was damaged or cut short reports that failure again.
Error closeEntry(EntryReader& reader);

}  // namespace bm
