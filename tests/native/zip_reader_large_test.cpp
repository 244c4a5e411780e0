// Packages whose sizes and offsets do not fit in 32 bits. The shipped program is 32-bit:
// its size_t and pointers are 32 bits wide while a package's ZIP64 sizes and offsets
// are 64-bit values, so one value cut to a size_t or to 32 bits anywhere reads the wrong
// bytes or accepts a package it must refuse. These tables run in the 64-bit native build
// and in the 32-bit one (native32), where that cut would happen.
//
// Packages past 4 GiB exist only as reads (as in the memory benchmark): zeros except for
// the pieces written, so no test holds more than a few kilobytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/install/extract.h"
#include "core/install/extract_messages.h"
#include "core/zip/zip_reader.h"
#include "core/zip/zip_reader_messages.h"
#include "zip_builder.h"

namespace bm {
namespace {

using testzip::Bytes;
using testzip::bytesOf;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// A package of `size` bytes: what `fill` makes of each range read (zeros when unset),
// except for the pieces.
struct SparsePackage {
    std::uint64_t size = 0;
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;  // offset, bytes
    std::function<void(std::uint64_t offset, std::span<std::uint8_t> into)> fill;
};

PackageFile sparsePackageFile(SparsePackage package) {
    auto shared = std::make_shared<const SparsePackage>(std::move(package));
    PackageFile file;
    file.path = "far.zip";
    file.size = shared->size;
    file.readAt = [shared](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        got = offset < shared->size
                  ? static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), shared->size - offset))
                  : 0;
        std::fill_n(into.data(), got, std::uint8_t{0});
        if (shared->fill) shared->fill(offset, into.first(got));
        for (const auto& [start, bytes] : shared->pieces) {
            const std::uint64_t from = std::max(start, offset);
            const std::uint64_t to = std::min(start + bytes.size(), offset + got);
            if (from < to) {
                std::memcpy(into.data() + (from - offset), bytes.data() + (from - start),
                            static_cast<std::size_t>(to - from));
            }
        }
        return Error();
    };
    file.close = [] { return Error(); };
    return file;
}

// The archive written after `lead` zero bytes, with `hole` zero bytes inserted where
// the first entry's data begin (which a declared size larger than the data written
// takes as its own). Every local header offset is a ZIP64 value, and so are the ZIP64
// end record's directory offset and the locator's record offset.
SparsePackage farArchive(testzip::Archive archive, std::uint64_t lead, std::uint64_t hole) {
    archive.zip64 = true;
    for (testzip::Entry& entry : archive.entries) entry.zip64Offset = true;
    // The fields have fixed widths, so a second build with the moved values has the
    // same layout as the first.
    const testzip::Built first = testzip::build(archive);
    const std::uint64_t split = first.dataOffsets.at(0);
    const auto moved = [&](std::uint64_t offset) { return offset + lead + (offset >= split ? hole : 0); };
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        archive.entries[i].localHeaderOffset = moved(first.localHeaderOffsets[i]);
    }
    archive.zip64DirectoryOffset = moved(first.directoryOffset);
    archive.locatorRecordOffset = moved(first.zip64RecordOffset);
    const Bytes bytes = testzip::build(archive).bytes;

    SparsePackage package;
    package.size = lead + hole + bytes.size();
    package.pieces.emplace_back(lead, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(split)));
    package.pieces.emplace_back(lead + split + hole,
                                Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(split), bytes.end()));
    return package;
}

// zlib's CRC-32 of `count` zero bytes, in pieces whose lengths zlib's combine takes on
// every word size.
std::uint32_t crcOfZeros(std::uint64_t count) {
    const Bytes block(1 << 20, 0);
    const uLong blockCrc = crc32(0, block.data(), static_cast<uInt>(block.size()));
    uLong crc = crc32(0, Z_NULL, 0);
    for (; count >= block.size(); count -= block.size()) {
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(block.size()));
    }
    return static_cast<std::uint32_t>(crc32(crc, block.data(), static_cast<uInt>(count)));
}

// What reading one entry to its end gave: the count of every byte delivered and the
// first ones (the CRC-32 check at the end vouches for the rest).
struct Outcome {
    std::string openError;
    std::uint64_t delivered = 0;
    Bytes head;         // the first kHeadSize bytes delivered
    std::string error;  // the read failure, empty when End came
    std::string closeError;
};
constexpr std::size_t kHeadSize = 4096;

Outcome readThrough(const ZipArchive& archive, std::size_t index, std::size_t chunk = 256 * 1024) {
    Outcome outcome;
    EntryReaderPtr reader;
    if (Error error = openEntry(archive, index, reader)) {
        outcome.openError = error.message;
        return outcome;
    }
    Bytes buffer(chunk);
    for (;;) {
        const ReadResult result = readEntry(*reader, buffer);
        const std::size_t keep = std::min(result.count, kHeadSize - std::min(kHeadSize, outcome.head.size()));
        outcome.head.insert(outcome.head.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep));
        outcome.delivered += result.count;
        if (result.status == ReadStatus::More) continue;
        if (result.status == ReadStatus::Failed) outcome.error = result.error.message;
        break;
    }
    outcome.closeError = closeEntry(*reader).message;
    return outcome;
}

std::string openError(PackageFile file) {
    ZipArchive archive;
    Error error = openArchive(std::move(file), archive);
    if (!error) (void)closeArchive(archive);
    return error.message;
}

// ---------------------------------------------------------------------------
// Offsets past 4 GiB

TEST(ZipFarOffsets, EntriesAndDirectoryPastFourGiB) {
    const Bytes text = bytesOf("an entry beyond four gibibytes, deflated: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("first.txt", "stored, first"));
    archive.entries.push_back(testzip::file("second.txt", text, 8));
    // Cut to 32 bits, each of these leads lands on the zeros before the archive (or a
    // few bytes into it), so nothing but the full offsets finds the directory and data.
    for (const std::uint64_t lead : {k4GiB, k4GiB + 7, 3 * k4GiB + 0x1000, (std::uint64_t{1} << 40) - 1}) {
        SCOPED_TRACE("archive after " + std::to_string(lead) + " bytes");
        ZipArchive opened;
        ASSERT_FALSE(openArchive(sparsePackageFile(farArchive(archive, lead, 0)), opened));
        ASSERT_EQ(opened.entries.size(), 2u);
        EXPECT_EQ(opened.entries[0].localHeaderOffset, lead);
        EXPECT_GT(opened.entries[1].localHeaderOffset, lead);
        const Outcome first = readThrough(opened, 0);
        EXPECT_EQ(first.error, "");
        EXPECT_EQ(first.head, bytesOf("stored, first"));
        const Outcome second = readThrough(opened, 1, 7);
        EXPECT_EQ(second.error, "");
        EXPECT_EQ(second.head, text);
        EXPECT_FALSE(closeArchive(opened));
    }
}

// An entry whose data runs across the 4 GiB mark and past it: 4 GiB and some bytes of
// zeros (the hole), stored, read to its end with its CRC-32 and size checks.
TEST(ZipFarOffsets, StoredEntryLargerThanFourGiB) {
    const std::uint64_t size = k4GiB + 4099;
    testzip::Entry entry = testzip::file("huge.bin", Bytes{});
    entry.compressed = Bytes{};
    entry.compressedSize = size;
    entry.uncompressedSize = size;
    entry.zip64Compressed = entry.zip64Uncompressed = true;
    entry.crc32 = crcOfZeros(size);
    testzip::Archive archive;
    archive.entries.push_back(entry);
    archive.entries.push_back(testzip::file("after.txt", "after the huge one"));

    ZipArchive opened;
    ASSERT_FALSE(openArchive(sparsePackageFile(farArchive(archive, 0, size)), opened));
    ASSERT_EQ(opened.entries.size(), 2u);
    EXPECT_EQ(opened.entries[0].uncompressedSize, size);
    EXPECT_EQ(opened.entries[0].compressedSize, size);
    EXPECT_GT(opened.entries[1].localHeaderOffset, size);

    const Outcome huge = readThrough(opened, 0, 1 << 20);
    EXPECT_EQ(huge.error, "");
    EXPECT_EQ(huge.delivered, size);
    EXPECT_EQ(huge.head, Bytes(kHeadSize, 0));
    EXPECT_EQ(readThrough(opened, 1).head, bytesOf("after the huge one"));
    EXPECT_FALSE(closeArchive(opened));
}

// A deflate entry of more than 4 GiB in and out: `blocks` stored blocks of 65,535 zero
// bytes each (5 header bytes, then the data; made as they are read), then `tail`.
constexpr std::uint64_t kStoredBlock = 5 + 65535;

SparsePackage storedBlocksPackage(std::uint64_t blocks, const Bytes& tail, std::uint64_t uncompressedSize,
                                  std::uint32_t crc) {
    testzip::Entry entry = testzip::file("huge.bin", Bytes{}, 8);
    entry.compressed = tail;
    entry.compressedSize = blocks * kStoredBlock + tail.size();
    entry.uncompressedSize = uncompressedSize;
    entry.zip64Compressed = entry.zip64Uncompressed = true;
    entry.crc32 = crc;
    testzip::Archive archive;
    archive.entries.push_back(entry);
    const std::uint64_t dataStart = testzip::build(archive).dataOffsets.at(0);
    SparsePackage package = farArchive(archive, 0, blocks * kStoredBlock);
    // Each block's header: not final, stored, length 0xFFFF, its complement 0x0000.
    package.fill = [dataStart, blocks](std::uint64_t offset, std::span<std::uint8_t> into) {
        const std::uint64_t end = dataStart + blocks * kStoredBlock;
        std::uint64_t block = offset > dataStart ? (offset - dataStart) / kStoredBlock : 0;
        for (std::uint64_t at = dataStart + block * kStoredBlock; at < end && at < offset + into.size();
             at += kStoredBlock) {
            for (const std::uint64_t lengthByte : {at + 1, at + 2}) {
                if (lengthByte >= offset && lengthByte < offset + into.size()) {
                    into[static_cast<std::size_t>(lengthByte - offset)] = 0xFF;
                }
            }
        }
    };
    return package;
}

TEST(ZipFarOffsets, DeflatedEntryLargerThanFourGiB) {
    const std::uint64_t blocks = 65540;  // 4,295,491,600 bytes in, 4,295,163,900 out
    const std::uint64_t size = blocks * 65535;
    const Bytes finalEmptyBlock = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    ZipArchive opened;
    ASSERT_FALSE(
        openArchive(sparsePackageFile(storedBlocksPackage(blocks, finalEmptyBlock, size, crcOfZeros(size))), opened));
    const Outcome outcome = readThrough(opened, 0, 1 << 20);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.delivered, size);
    EXPECT_EQ(outcome.head, Bytes(kHeadSize, 0));
    EXPECT_FALSE(closeArchive(opened));
}

// Damage after 4 GiB of compressed input is reported at its full offset: every byte
// taken is counted in 64 bits.
TEST(ZipFarOffsets, DamagePastFourGiBOfInputReportsItsFullOffset) {
    const std::uint64_t blocks = 65540;
    const std::uint64_t size = blocks * 65535;
    ZipArchive opened;
    ASSERT_FALSE(
        openArchive(sparsePackageFile(storedBlocksPackage(blocks, Bytes{0x07}, size, crcOfZeros(size))), opened));
    const Outcome outcome = readThrough(opened, 0, 1 << 20);
    const std::string expected = corruptInputBefore(blocks * kStoredBlock + 1);
    EXPECT_EQ(outcome.error, expected);
    EXPECT_EQ(outcome.closeError, expected);
    EXPECT_EQ(outcome.delivered, size);
    EXPECT_FALSE(closeArchive(opened));
}

// ---------------------------------------------------------------------------
// Declared values that only 64 bits hold: cut to 32 bits, each one would name real bytes
// of the package, so a reader that cuts them reads a package it must refuse.

struct OpenCase {
    const char* what;
    std::function<Bytes()> bytes;
    std::string expected;
};

TEST(ZipDeclaredPast32Bits, RefusedWhereTheirLowBitsWouldFitTheFile) {
    const auto zip64 = [] {
        testzip::Archive archive;
        archive.zip64 = true;
        testzip::Entry entry = testzip::file("a.txt", "alpha");
        entry.zip64Offset = true;
        archive.entries.push_back(entry);
        return archive;
    };
    const testzip::Built plain = testzip::build(zip64());
    const OpenCase cases[] = {
        {"ZIP64 directory offset 4 GiB past the real one",
         [&] {
             testzip::Archive archive = zip64();
             archive.zip64DirectoryOffset = plain.directoryOffset + k4GiB;
             return testzip::build(archive).bytes;
         },
         kNotZip},
        {"ZIP64 directory offset near 2^64",
         [&] {
             testzip::Archive archive = zip64();
             archive.zip64DirectoryOffset = kMax64 - 10;
             return testzip::build(archive).bytes;
         },
         kNotZip},
        {"ZIP64 end record 4 GiB past the real one",
         [&] {
             testzip::Archive archive = zip64();
             archive.locatorRecordOffset = plain.zip64RecordOffset + k4GiB;
             return testzip::build(archive).bytes;
         },
         kEof},
        {"ZIP64 end record offset near 2^64",
         [&] {
             testzip::Archive archive = zip64();
             archive.locatorRecordOffset = kMax64 - 20;
             return testzip::build(archive).bytes;
         },
         kEof},
        // 2^32 + 1 records: the count is compared modulo 65,536, not cut to 32 bits.
        {"ZIP64 record count 2^32 + 1 for one header",
         [&] {
             testzip::Archive archive = zip64();
             archive.zip64RecordCount = k4GiB + 1;
             return testzip::build(archive).bytes;
         },
         ""},
        {"ZIP64 record count 2^32 + 2 for one header",
         [&] {
             testzip::Archive archive = zip64();
             archive.zip64RecordCount = k4GiB + 2;
             return testzip::build(archive).bytes;
         },
         kNotZip},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openError(memoryPackageFile("pkg.zip", c.bytes())), c.expected);
    }
}

struct EntryCase {
    const char* what;
    std::function<testzip::Entry()> entry;
    std::string openError;  // openEntry's failure
    std::string error;      // the read failure, "" for End
    // How many bytes come (the text, then whatever follows it in the file where the
    // data run on); unset: not compared.
    std::optional<std::uint64_t> delivered = std::nullopt;
};

TEST(ZipDeclaredPast32Bits, EntrySizesAndOffsets) {
    const Bytes text = bytesOf("text text text text text text text text");
    const auto stored = [&] { return testzip::file("s.txt", text); };
    const auto deflated = [&] { return testzip::file("d.txt", text, 8); };
    const auto withSizes = [](testzip::Entry entry, std::optional<std::uint64_t> compressed,
                              std::optional<std::uint64_t> uncompressed) {
        if (compressed) {
            entry.compressedSize = compressed;
            entry.zip64Compressed = true;
        }
        if (uncompressed) {
            entry.uncompressedSize = uncompressed;
            entry.zip64Uncompressed = true;
        }
        return entry;
    };
    const std::uint64_t n = text.size();
    const EntryCase cases[] = {
        {"stored, both sizes 2^32 + its length", [&] { return withSizes(stored(), k4GiB + n, k4GiB + n); }, "",
         kUnexpectedEof},
        {"stored, size 2^32 + its length", [&] { return withSizes(stored(), std::nullopt, k4GiB + n); }, "",
         kUnexpectedEof, n},
        {"deflated, size 2^32 + its length", [&] { return withSizes(deflated(), std::nullopt, k4GiB + n); }, "",
         kUnexpectedEof, n},
        {"deflated, compressed size 2^32 + its own",
         [&] {
             testzip::Entry entry = deflated();
             return withSizes(entry, k4GiB + testzip::rawDeflate(text).size(), std::nullopt);
         },
         "", "", n},
        {"stored, both sizes 2^64 - 1", [&] { return withSizes(stored(), kMax64, kMax64); }, "", kUnexpectedEof},
        {"deflated, size 2^64 - 1", [&] { return withSizes(deflated(), std::nullopt, kMax64); }, "", kUnexpectedEof, n},
        {"deflated, compressed size 2^64 - 1", [&] { return withSizes(deflated(), kMax64, std::nullopt); }, "", "", n},
        {"deflated, compressed size 2^64 - 31 (data end past 2^64)",
         [&] { return withSizes(deflated(), kMax64 - 30, std::nullopt); }, "", "", n},
        {"local header offset 2^32",
         [&] {
             testzip::Entry entry = stored();
             entry.localHeaderOffset = k4GiB;
             entry.zip64Offset = true;
             return entry;
         },
         kEof, ""},
        {"local header offset 2^64 - 1",
         [&] {
             testzip::Entry entry = stored();
             entry.localHeaderOffset = kMax64;
             entry.zip64Offset = true;
             return entry;
         },
         kEof, ""},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.what);
        testzip::Archive archive;
        archive.zip64 = true;
        archive.entries.push_back(c.entry());
        ZipArchive opened;
        ASSERT_FALSE(openArchive(memoryPackageFile("pkg.zip", testzip::build(archive).bytes), opened));
        ASSERT_EQ(opened.entries.size(), 1u);
        const Outcome outcome = readThrough(opened, 0, 16);
        EXPECT_EQ(outcome.openError, c.openError);
        EXPECT_EQ(outcome.error, c.error);
        if (c.openError.empty()) {
            if (c.delivered) {
                EXPECT_EQ(outcome.delivered, *c.delivered);
            }
            ASSERT_GE(outcome.head.size(), text.size());
            EXPECT_TRUE(std::equal(text.begin(), text.end(), outcome.head.begin()));
        }
        EXPECT_FALSE(closeArchive(opened));
    }
}

// Extraction of a link entry whose declared size is 2^32 and a few bytes: refused by its
// full size, never read as a text of those few bytes.
TEST(ZipDeclaredPast32Bits, LinkTextSizeIsTakenWhole) {
    for (const std::uint64_t declared : {k4GiB + 7, kMax64}) {
        SCOPED_TRACE(declared);
        testzip::Entry link = testzip::file("app/current", "release");
        link.externalAttributes = 0120777u << 16;
        link.uncompressedSize = declared;
        link.zip64Uncompressed = true;
        testzip::Archive archive;
        archive.zip64 = true;
        archive.entries.push_back(link);

        TargetFileSystem target;
        std::vector<std::string> made;
        target.createDirectories = [](const std::string&) {};
        target.openFile = [&](const std::string& path, bool, OutputFile&) {
            made.push_back(path);
            return Error("open " + path + ": not expected");
        };
        target.createLink = [&](const std::string&, const std::string& path, bool) {
            made.push_back(path);
            return Error();
        };
        target.isDirectory = [](const std::string&) { return false; };
        const Error error =
            extractPackage(memoryPackageFile("pkg.zip", testzip::build(archive).bytes), "C:\\app", target);
        EXPECT_EQ(error.message, refusedLinkTextSize(declared, "app/current"));
        EXPECT_TRUE(made.empty());
    }
}

}  // namespace
}  // namespace bm
