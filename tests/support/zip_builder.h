#pragma once
// A small in-memory ZIP writer for tests. Every field a reader looks at can be set
// by hand, so a test can build exactly the damaged or unusual package it needs:
// stored or deflated data (deflated with zlib), any method number, host system and
// external attributes, flags, data descriptors with or without signature, ZIP64
// extra fields and end records, comments, wrong CRCs and sizes, junk around the
// archive. Defaults give a plain, valid archive.
//
//   bm::testzip::Archive archive;
//   archive.entries.push_back(bm::testzip::file("a.txt", "hello"));
//   archive.entries.push_back(bm::testzip::file("b.txt", "world", 8));
//   std::vector<std::uint8_t> bytes = bm::testzip::build(archive).bytes;
//
// A package too large to hold as entries all at once is written entry by entry
// through a `Writer` (`addEntry`, then `finishArchive`).
//
// CRCs come from the writer's own CRC-32 and deflate from zlib, both independent of the
// code under test. A program that writes stored entries only links bm_test_support_stored
// instead of bm_test_support (tests/support/CMakeLists.txt), which defines
// BM_TESTZIP_STORED_ONLY: it then needs no zlib (the Windows tests have none), and a
// method-8 entry must bring its data in `compressed`.

#ifndef BM_TESTZIP_STORED_ONLY
#include <zlib.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::testzip {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline void put16(Bytes& out, std::uint64_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void put32(Bytes& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}
inline void put64(Bytes& out, std::uint64_t value) {
    put32(out, value & 0xFFFFFFFFu);
    put32(out, value >> 32);
}
inline void putBytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
inline void putText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The reflected CRC-32 of ZIP (polynomial 0xEDB88320), a byte at a time from a table.
// Written apart from the core's folded CRC-32 on purpose: the packages the tests build
// must not take their checksums from the code whose checks they test.
inline std::uint32_t crc32Of(const Bytes& data) {
    static constexpr std::array<std::uint32_t, 256> kTable = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            std::uint32_t crc = byte;
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            table[byte] = crc;
        }
        return table;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : data) crc = (crc >> 8) ^ kTable[(crc ^ byte) & 0xFFu];
    return ~crc;
}

#ifndef BM_TESTZIP_STORED_ONLY
// A raw deflate stream (no zlib or gzip wrapper) of `data` at zlib `level` (0..9).
// `strategy` lets a test force fixed-code blocks (Z_FIXED) and the like.
inline Bytes rawDeflate(const Bytes& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = ::deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}
#endif

enum class Descriptor { None, WithSignature, WithoutSignature };

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
inline constexpr std::uint16_t kFlagDescriptor = 0x0008;

inline constexpr std::uint8_t kHostMsDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;
inline constexpr std::uint8_t kHostNtfs = 11;

struct Entry {
    std::string name;
    Bytes content;  // the uncompressed bytes
    // 0 stores `content`, 8 deflates it with zlib at `level`/`strategy`; any other
    // number stores `content` as it is under that method number.
    std::uint16_t method = 0;
    int level = 6;
    int strategy = 0;                 // zlib's Z_DEFAULT_STRATEGY, spelt out for the files without zlib
    std::optional<Bytes> compressed;  // written verbatim as the entry's data instead

    std::uint8_t hostSystem = kHostUnix;
    std::uint8_t versionMadeBy = 20;  // low byte of version-made-by
    std::uint16_t versionNeeded = 20;
    std::uint16_t flags = 0;  // set kFlagDescriptor yourself when a descriptor is wanted
    std::uint32_t externalAttributes = 0100644u << 16;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0x21;  // 1980-01-01

    // Central directory values; unset: the true ones.
    std::optional<std::uint32_t> crc32;
    std::optional<std::uint64_t> compressedSize;
    std::optional<std::uint64_t> uncompressedSize;
    std::optional<std::uint64_t> localHeaderOffset;
    std::optional<std::uint32_t> centralSignature;
    std::optional<std::uint16_t> centralNameLength;  // a lying name length

    // Each set flag writes 0xFFFFFFFF in that central field and the value into a
    // ZIP64 extra field (tag 1), in the order uncompressed, compressed, offset.
    bool zip64Uncompressed = false;
    bool zip64Compressed = false;
    bool zip64Offset = false;
    std::optional<Bytes> centralExtra;  // replaces the generated central extra field
    Bytes extraAfterZip64;              // appended after the generated ZIP64 field
    std::string comment;

    // Local header; unset: the same values as the central directory.
    std::optional<std::uint32_t> localSignature;
    std::optional<std::uint16_t> localMethod;
    std::optional<std::uint32_t> localCrc32;
    std::optional<std::uint32_t> localCompressedSize;
    std::optional<std::uint32_t> localUncompressedSize;
    std::optional<std::string> localName;
    Bytes localExtra;

    Descriptor descriptor = Descriptor::None;  // written after the data
    std::optional<std::uint32_t> descriptorCrc;
    bool descriptorZip64Sizes = false;  // 8-byte sizes in the descriptor
    Bytes afterData;                    // bytes between the data (and descriptor) and the next local header
};

// A regular file entry; method 8 deflates the content.
inline Entry file(std::string name, std::string_view content, std::uint16_t method = 0) {
    Entry entry;
    entry.name = std::move(name);
    entry.content = bytesOf(content);
    entry.method = method;
    return entry;
}
inline Entry file(std::string name, Bytes content, std::uint16_t method = 0) {
    Entry entry;
    entry.name = std::move(name);
    entry.content = std::move(content);
    entry.method = method;
    return entry;
}

// A directory entry ("name/", Unix mode 040755, stored, empty).
inline Entry directory(std::string name) {
    Entry entry;
    entry.name = std::move(name);
    entry.externalAttributes = 040755u << 16;
    return entry;
}

// A link entry (Unix mode 0120777) whose data are its text; method 8 deflates the text.
inline Entry link(std::string name, std::string_view text, std::uint16_t method = 0) {
    Entry entry = file(std::move(name), text, method);
    entry.externalAttributes = 0120777u << 16;
    return entry;
}

// A read-only file entry (Unix mode 0100444).
inline Entry readOnly(std::string name, std::string_view content) {
    Entry entry = file(std::move(name), content);
    entry.externalAttributes = 0100444u << 16;
    return entry;
}

struct Archive {
    std::vector<Entry> entries;
    Bytes prefix;           // bytes before the first local header (offsets account for them)
    Bytes beforeDirectory;  // bytes between the last entry and the central directory
    std::string comment;
    std::optional<std::uint16_t> commentLength;  // a lying comment length
    Bytes suffix;                                // bytes after the end record and its comment

    // End record values; unset: the true ones (with zip64: 0xFFFF / 0xFFFFFFFF).
    std::optional<std::uint32_t> endSignature;
    std::uint16_t diskNumber = 0;
    std::uint16_t directoryDisk = 0;
    std::optional<std::uint16_t> recordsOnDisk;
    std::optional<std::uint16_t> recordCount;
    std::optional<std::uint32_t> directorySize;
    std::optional<std::uint32_t> directoryOffset;

    // ZIP64 end record and locator, written before the end record.
    bool zip64 = false;
    std::optional<std::uint32_t> zip64Signature;
    std::optional<std::uint64_t> zip64RecordCount;
    std::optional<std::uint64_t> zip64DirectorySize;
    std::optional<std::uint64_t> zip64DirectoryOffset;
    std::optional<std::uint32_t> locatorSignature;
    std::uint32_t locatorDisk = 0;
    std::optional<std::uint64_t> locatorRecordOffset;
    std::uint32_t locatorTotalDisks = 1;
    bool locatorOnly = false;  // write the locator but no ZIP64 end record
};

struct Built {
    Bytes bytes;
    std::vector<std::uint64_t> localHeaderOffsets;    // per entry
    std::vector<std::uint64_t> dataOffsets;           // per entry: first byte of its data
    std::vector<std::uint64_t> dataEnds;              // per entry: one past its data
    std::vector<std::uint64_t> centralHeaderOffsets;  // per entry
    std::uint64_t directoryOffset = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t zip64RecordOffset = 0;  // with zip64
    std::uint64_t endRecordOffset = 0;
};

inline Bytes encodedData(const Entry& entry) {
    if (entry.compressed) return *entry.compressed;
#ifdef BM_TESTZIP_STORED_ONLY
    if (entry.method == 8) throw std::logic_error("deflating an entry needs zlib: " + entry.name);
#else
    if (entry.method == 8) return rawDeflate(entry.content, entry.level, entry.strategy);
#endif
    return entry.content;
}

inline std::uint32_t field32(bool inZip64, std::uint64_t value) {
    return inZip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// The incremental form of `build`, for a package too large to hold as entries all at
// once: `addEntry` writes an entry's local record and data and keeps its central record
// aside, and `finishArchive` writes the directory and the end records. Bytes meant to
// come before the first entry go into `built.bytes` before the first `addEntry`.
struct Writer {
    Built built;
    Bytes directory;  // the central records so far
    std::uint64_t count = 0;
};

inline void addEntry(Writer& writer, const Entry& entry) {
    Built& built = writer.built;
    Bytes& out = built.bytes;
    const Bytes data = encodedData(entry);
    const std::uint32_t trueCrc = crc32Of(entry.content);
    const std::uint64_t localOffset = out.size();
    built.localHeaderOffsets.push_back(localOffset);

    const std::string& localName = entry.localName ? *entry.localName : entry.name;
    put32(out, entry.localSignature.value_or(kLocalSignature));
    put16(out, entry.versionNeeded);
    put16(out, entry.flags);
    put16(out, entry.localMethod.value_or(entry.method));
    put16(out, entry.modTime);
    put16(out, entry.modDate);
    const bool descriptor = entry.descriptor != Descriptor::None;
    put32(out, entry.localCrc32.value_or(descriptor ? 0 : entry.crc32.value_or(trueCrc)));
    put32(out, entry.localCompressedSize.value_or(descriptor ? 0 : static_cast<std::uint32_t>(data.size())));
    put32(out, entry.localUncompressedSize.value_or(descriptor ? 0 : static_cast<std::uint32_t>(entry.content.size())));
    put16(out, localName.size());
    put16(out, entry.localExtra.size());
    putText(out, localName);
    putBytes(out, entry.localExtra);
    built.dataOffsets.push_back(out.size());
    putBytes(out, data);
    built.dataEnds.push_back(out.size());

    if (descriptor) {
        if (entry.descriptor == Descriptor::WithSignature) put32(out, kDescriptorSignature);
        put32(out, entry.descriptorCrc.value_or(trueCrc));
        if (entry.descriptorZip64Sizes) {
            put64(out, data.size());
            put64(out, entry.content.size());
        } else {
            put32(out, data.size());
            put32(out, entry.content.size());
        }
    }
    putBytes(out, entry.afterData);

    const std::uint64_t compressedSize = entry.compressedSize.value_or(data.size());
    const std::uint64_t uncompressedSize = entry.uncompressedSize.value_or(entry.content.size());
    const std::uint64_t offset = entry.localHeaderOffset.value_or(localOffset);

    Bytes extra;
    if (entry.centralExtra) {
        extra = *entry.centralExtra;
    } else {
        Bytes values;
        if (entry.zip64Uncompressed) put64(values, uncompressedSize);
        if (entry.zip64Compressed) put64(values, compressedSize);
        if (entry.zip64Offset) put64(values, offset);
        if (!values.empty()) {
            put16(extra, 0x0001);
            put16(extra, values.size());
            putBytes(extra, values);
        }
    }
    putBytes(extra, entry.extraAfterZip64);

    // Where the record starts within the directory; `finishArchive` adds the directory's offset.
    Bytes& central = writer.directory;
    built.centralHeaderOffsets.push_back(central.size());
    put32(central, entry.centralSignature.value_or(kCentralSignature));
    put16(central, (std::uint32_t{entry.hostSystem} << 8) | entry.versionMadeBy);
    put16(central, entry.versionNeeded);
    put16(central, entry.flags);
    put16(central, entry.method);
    put16(central, entry.modTime);
    put16(central, entry.modDate);
    put32(central, entry.crc32.value_or(trueCrc));
    put32(central, field32(entry.zip64Compressed, compressedSize));
    put32(central, field32(entry.zip64Uncompressed, uncompressedSize));
    put16(central, entry.centralNameLength.value_or(static_cast<std::uint16_t>(entry.name.size())));
    put16(central, extra.size());
    put16(central, entry.comment.size());
    put16(central, 0);  // disk number start
    put16(central, 0);  // internal attributes
    put32(central, entry.externalAttributes);
    put32(central, field32(entry.zip64Offset, offset));
    putText(central, entry.name);
    putBytes(central, extra);
    putText(central, entry.comment);
    ++writer.count;
}

// Ends the package with the archive-wide settings of `archive`; its `entries` and
// `prefix` are not read.
inline Built finishArchive(Writer& writer, const Archive& archive) {
    Built built = std::move(writer.built);
    Bytes& out = built.bytes;
    putBytes(out, archive.beforeDirectory);

    built.directoryOffset = out.size();
    for (std::uint64_t& offset : built.centralHeaderOffsets) offset += built.directoryOffset;
    putBytes(out, writer.directory);
    built.directorySize = writer.directory.size();

    const std::uint64_t count = writer.count;
    if (archive.zip64) {
        built.zip64RecordOffset = out.size();
        if (!archive.locatorOnly) {
            put32(out, archive.zip64Signature.value_or(kZip64EndSignature));
            put64(out, 44);  // size of the rest of this record
            put16(out, (std::uint32_t{kHostUnix} << 8) | 45);
            put16(out, 45);
            put32(out, 0);  // this disk
            put32(out, 0);  // directory disk
            put64(out, archive.zip64RecordCount.value_or(count));
            put64(out, archive.zip64RecordCount.value_or(count));
            put64(out, archive.zip64DirectorySize.value_or(built.directorySize));
            put64(out, archive.zip64DirectoryOffset.value_or(built.directoryOffset));
        }
        put32(out, archive.locatorSignature.value_or(kZip64LocatorSignature));
        put32(out, archive.locatorDisk);
        put64(out, archive.locatorRecordOffset.value_or(built.zip64RecordOffset));
        put32(out, archive.locatorTotalDisks);
    }

    built.endRecordOffset = out.size();
    const std::uint16_t plainCount = archive.zip64 ? 0xFFFF : static_cast<std::uint16_t>(count & 0xFFFF);
    put32(out, archive.endSignature.value_or(kEndSignature));
    put16(out, archive.diskNumber);
    put16(out, archive.directoryDisk);
    put16(out, archive.recordsOnDisk.value_or(archive.recordCount.value_or(plainCount)));
    put16(out, archive.recordCount.value_or(plainCount));
    put32(out, archive.directorySize.value_or(archive.zip64 ? 0xFFFFFFFFu
                                                            : static_cast<std::uint32_t>(built.directorySize)));
    put32(out, archive.directoryOffset.value_or(archive.zip64 ? 0xFFFFFFFFu
                                                              : static_cast<std::uint32_t>(built.directoryOffset)));
    put16(out, archive.commentLength.value_or(static_cast<std::uint16_t>(archive.comment.size())));
    putText(out, archive.comment);
    putBytes(out, archive.suffix);
    writer = Writer();
    return built;
}

inline Built build(const Archive& archive) {
    Writer writer;
    putBytes(writer.built.bytes, archive.prefix);
    for (const Entry& entry : archive.entries) addEntry(writer, entry);
    return finishArchive(writer, archive);
}

// The bytes of a plain package of these entries.
inline Bytes packageOf(const std::vector<Entry>& entries) {
    Archive archive;
    archive.entries = entries;
    return build(archive).bytes;
}

}  // namespace bm::testzip
