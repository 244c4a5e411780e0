#include "core/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/zip/zip_reader_messages.h"
#include "zip_builder.h"

namespace bm {
namespace {

using testzip::Bytes;
using testzip::bytesOf;

// Mixed content: compressible text with a stretch of pseudo-random bytes.
Bytes sampleContent(std::size_t size, std::uint32_t seed = 1) {
    Bytes out;
    out.reserve(size);
    std::uint32_t state = seed;
    while (out.size() < size) {
        if ((out.size() / 4096) % 3 == 2) {
            state = state * 1103515245u + 12345u;
            out.push_back(static_cast<std::uint8_t>(state >> 16));
        } else {
            const char* text = "the quick brown fox jumps over the lazy dog; ";
            out.push_back(static_cast<std::uint8_t>(text[out.size() % 45]));
        }
    }
    return out;
}

std::string openError(Bytes bytes) {
    ZipArchive archive;
    Error error = openArchive(memoryPackageFile("pkg.zip", std::move(bytes)), archive);
    if (!error) (void)closeArchive(archive);
    return error.message;
}

ZipArchive openOk(Bytes bytes) {
    ZipArchive archive;
    Error error = openArchive(memoryPackageFile("pkg.zip", std::move(bytes)), archive);
    EXPECT_FALSE(error) << error.message;
    return archive;
}

// What reading one entry to its end gave.
struct Outcome {
    std::string openError;  // openEntry's failure
    Bytes data;             // every byte delivered, also with End or Failed
    std::string error;      // the read failure, empty when End came
    std::string closeError;
    std::vector<std::size_t> counts;  // per read
};

// Through `reader`, which may hold a reader used for another entry before.
Outcome readThrough(const ZipArchive& archive, std::size_t index, EntryReaderPtr& reader, std::size_t chunk = 4096) {
    Outcome outcome;
    if (Error error = openEntry(archive, index, reader)) {
        outcome.openError = error.message;
        return outcome;
    }
    Bytes buffer(chunk);
    for (int guard = 0; guard < 10'000'000; ++guard) {
        const ReadResult result = readEntry(*reader, buffer);
        outcome.counts.push_back(result.count);
        outcome.data.insert(outcome.data.end(), buffer.begin(),
                            buffer.begin() + static_cast<std::ptrdiff_t>(result.count));
        if (result.status == ReadStatus::More) continue;
        if (result.status == ReadStatus::Failed) {
            outcome.error = result.error.message;
            EXPECT_FALSE(outcome.error.empty());
        }
        break;
    }
    outcome.closeError = closeEntry(*reader).message;
    return outcome;
}

Outcome readThrough(const ZipArchive& archive, std::size_t index, std::size_t chunk = 4096) {
    EntryReaderPtr reader;
    return readThrough(archive, index, reader, chunk);
}

Outcome readOnly(Bytes bytes, std::size_t index = 0, std::size_t chunk = 4096) {
    ZipArchive archive = openOk(std::move(bytes));
    if (archive.entries.size() <= index) {
        ADD_FAILURE() << "no entry " << index;
        return {};
    }
    Outcome outcome = readThrough(archive, index, chunk);
    EXPECT_FALSE(closeArchive(archive));
    return outcome;
}

Bytes bytesFor(const testzip::Archive& archive) { return testzip::build(archive).bytes; }

testzip::Archive oneEntry(testzip::Entry entry) {
    testzip::Archive archive;
    archive.entries.push_back(std::move(entry));
    return archive;
}

// ---------------------------------------------------------------------------
// Opening the archive

struct OpenCase {
    const char* what;
    std::function<Bytes()> bytes;
    std::string expected;
};

// The archive with `tail` as its comment, the last central header's comment length
// set to `coverLength` so that the header covers the end record and the walk goes on
// into `tail`, which the file ends in. The count is one more than the headers.
Bytes withCutHeader(testzip::Archive archive, std::uint16_t coverLength, const Bytes& tail) {
    archive.comment.assign(tail.begin(), tail.end());
    archive.recordCount = static_cast<std::uint16_t>(archive.entries.size() + 1);
    const testzip::Built built = testzip::build(archive);
    Bytes bytes = built.bytes;
    const auto commentLengthField = static_cast<std::size_t>(built.centralHeaderOffsets.back() + 32);
    bytes[commentLengthField] = static_cast<std::uint8_t>(coverLength);
    bytes[commentLengthField + 1] = static_cast<std::uint8_t>(coverLength >> 8);
    return bytes;
}

TEST(ZipOpen, RefusesDamagedPackagesWithTheirMessages) {
    const auto valid = [] {
        testzip::Archive archive;
        archive.entries.push_back(testzip::file("a.txt", "alpha"));
        archive.entries.push_back(testzip::file("b.txt", "bravo bravo bravo", 8));
        return archive;
    };
    const OpenCase cases[] = {
        {"empty file", [] { return Bytes{}; }, kNotZip},
        {"html page", [] { return bytesOf("<html><body>404 Not Found</body></html>\n"); }, kNotZip},
        {"end record cut short",
         [&] {
             Bytes bytes = bytesFor(valid());
             bytes.pop_back();
             return bytes;
         },
         kNotZip},
        {"comment length runs past the file",
         [&] {
             testzip::Archive archive = valid();
             archive.comment = "hello";
             archive.commentLength = 6;
             return bytesFor(archive);
         },
         kNotZip},
        {"directory offset at the file size",
         [&] {
             testzip::Archive archive = valid();
             archive.directoryOffset = static_cast<std::uint32_t>(bytesFor(valid()).size());
             return bytesFor(archive);
         },
         kNotZip},
        {"directory offset points at data: header without signature, count differs",
         [&] {
             testzip::Archive archive = valid();
             archive.directoryOffset = 4;
             return bytesFor(archive);
         },
         kNotZip},
        // The header after the last one is read whole (46 bytes) before its signature
        // is looked at: behind a short end record that read is cut short by the end
        // of the file; behind a long comment it finds no signature.
        {"count larger than the headers present",
         [&] {
             testzip::Archive archive = valid();
             archive.recordCount = 3;
             return bytesFor(archive);
         },
         kUnexpectedEof},
        {"count smaller than the headers present",
         [&] {
             testzip::Archive archive = valid();
             archive.recordCount = 1;
             return bytesFor(archive);
         },
         kUnexpectedEof},
        {"count larger, end record with a 24-byte comment",
         [&] {
             testzip::Archive archive = valid();
             archive.recordCount = 3;
             archive.comment.assign(24, 'c');
             return bytesFor(archive);
         },
         kNotZip},
        {"count smaller, end record with a 23-byte comment",
         [&] {
             testzip::Archive archive = valid();
             archive.recordCount = 1;
             archive.comment.assign(23, 'c');
             return bytesFor(archive);
         },
         kUnexpectedEof},
        {"last header's fixed part cut short by the end of the file",
         [&] {
             return withCutHeader(valid(), 22, Bytes{0x50, 0x4B, 0x01, 0x02, 0, 0, 0, 0, 0, 0});
         },
         kUnexpectedEof},
        {"last header's name cut short by the end of the file",
         [&] {
             Bytes header{0x50, 0x4B, 0x01, 0x02};
             header.resize(46, 0);
             header[28] = 40;  // name length
             header.insert(header.end(), {'a', 'b', 'c'});
             return withCutHeader(valid(), 22, header);
         },
         kUnexpectedEof},
        {"walk reaches the end of the file exactly between headers",
         [&] {
             return withCutHeader(valid(), 22 + 4, Bytes{1, 2, 3, 4});
         },
         kUnexpectedEof},
        {"compressed size 0xFFFFFFFF without ZIP64 value",
         [&] {
             testzip::Archive archive = valid();
             archive.entries[0].compressedSize = 0xFFFFFFFFu;
             return bytesFor(archive);
         },
         kNotZip},
        {"offset 0xFFFFFFFF without ZIP64 value",
         [&] {
             testzip::Archive archive = valid();
             archive.entries[1].localHeaderOffset = 0xFFFFFFFFu;
             return bytesFor(archive);
         },
         kNotZip},
        {"ZIP64 extra field shorter than the values it must give",
         [&] {
             testzip::Archive archive = valid();
             archive.entries[0].zip64Uncompressed = true;
             archive.entries[0].zip64Compressed = true;
             archive.entries[0].centralExtra = Bytes{0x01, 0x00, 0x0C, 0x00, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
             return bytesFor(archive);
         },
         kNotZip},
        {"ZIP64 end record without its signature",
         [&] {
             testzip::Archive archive = valid();
             archive.zip64 = true;
             archive.zip64Signature = 0x06064b51;
             return bytesFor(archive);
         },
         kNotZip},
        {"ZIP64 end record beyond the end of the file",
         [&] {
             testzip::Archive archive = valid();
             archive.zip64 = true;
             archive.locatorRecordOffset = 1u << 20;
             return bytesFor(archive);
         },
         kEof},
        {"ZIP64 end record partly beyond the end of the file",
         [&] {
             testzip::Archive archive = valid();
             archive.zip64 = true;
             const testzip::Built built = testzip::build(archive);
             archive.locatorRecordOffset = built.bytes.size() - 40;
             return bytesFor(archive);
         },
         kEof},
        {"ZIP64 end record at an offset past 2^63",
         [&] {
             testzip::Archive archive = valid();
             archive.zip64 = true;
             archive.locatorRecordOffset = 0xFFFFFFFFFFFFFFF0ull;
             return bytesFor(archive);
         },
         kEof},
        {"ZIP64 directory offset beyond the file",
         [&] {
             testzip::Archive archive = valid();
             archive.zip64 = true;
             archive.zip64DirectoryOffset = 0x8000000000000000ull;
             return bytesFor(archive);
         },
         kNotZip},
        {"ZIP64 count far beyond what the file holds reserves nothing and is refused",
         [&] {
             testzip::Archive archive = valid();
             archive.zip64 = true;
             archive.zip64RecordCount = 0x4000000000000003ull;  // 3 modulo 65,536; there are 2
             return bytesFor(archive);
         },
         kNotZip},
        {"bytes appended so the end record begins 66,561 bytes before the end",
         [&] {
             testzip::Archive archive = valid();
             archive.suffix.assign(66'561 - 22, 0);
             return bytesFor(archive);
         },
         kNotZip},
    };
    for (const OpenCase& c : cases) {
        EXPECT_EQ(openError(c.bytes()), c.expected) << c.what;
    }
}

TEST(ZipOpen, AcceptsPackagesAtTheEdgesOfTheRules) {
    const auto base = [] {
        testzip::Archive archive;
        archive.entries.push_back(testzip::file("a.txt", "alpha"));
        archive.entries.push_back(testzip::file("b.txt", "bravo bravo bravo", 8));
        return archive;
    };
    struct AcceptCase {
        const char* what;
        std::function<void(testzip::Archive&)> change;
    };
    const AcceptCase cases[] = {
        {"plain", [](testzip::Archive&) {}},
        {"comment of 65,535 bytes", [](testzip::Archive& a) { a.comment.assign(65'535, 'c'); }},
        {"appended bytes: end record begins exactly 66,560 bytes before the end",
         [](testzip::Archive& a) { a.suffix.assign(66'560 - 22, 0); }},
        {"appended bytes within the first block", [](testzip::Archive& a) { a.suffix.assign(900, 'j'); }},
        {"ZIP64 records", [](testzip::Archive& a) { a.zip64 = true; }},
        {"ZIP64 record count modulo 65,536 matches",
         [](testzip::Archive& a) {
             a.zip64 = true;
             a.zip64RecordCount = 0x10002;
         }},
        {"locator naming another disk is ignored; plain values stand",
         [](testzip::Archive& a) {
             a.zip64 = true;
             a.locatorDisk = 1;
         }},
        {"locator with two disks is ignored",
         [](testzip::Archive& a) {
             a.zip64 = true;
             a.locatorTotalDisks = 2;
         }},
        {"locator without signature is ignored",
         [](testzip::Archive& a) {
             a.zip64 = true;
             a.locatorSignature = 0x12345678;
         }},
        {"ZIP64 count 2^62 + 2 (right modulo 65,536) reserves nothing",
         [](testzip::Archive& a) {
             a.zip64 = true;
             a.zip64RecordCount = 0x4000000000000002ull;
         }},
        {"prefix before the archive (offsets account for it)", [](testzip::Archive& a) { a.prefix.assign(5000, 'p'); }},
        {"unknown extra fields before and after ZIP64 values",
         [](testzip::Archive& a) {
             a.entries[0].extraAfterZip64 = Bytes{0x55, 0x54, 0x05, 0x00, 1, 2, 3, 4, 5, 0x75, 0x78, 0x00, 0x00};
         }},
        {"truncated extra field walk ends quietly",
         [](testzip::Archive& a) { a.entries[0].centralExtra = Bytes{0x55, 0x54, 0x09, 0x00, 1, 2, 3}; }},
        {"a header with missing ZIP64 values after the counted ones ends the walk",
         [](testzip::Archive& a) {
             a.entries.push_back(testzip::file("c.txt", "charlie"));
             a.entries.back().compressedSize = 0xFFFFFFFFu;
             a.recordCount = 2;
         }},
        {"a header without signature after the counted ones ends the walk",
         [](testzip::Archive& a) {
             a.entries.push_back(testzip::file("c.txt", "charlie"));
             a.entries.back().centralSignature = 0x02014b51;
             a.recordCount = 2;
         }},
        {"version needed and flags other than bit 3 are not consulted",
         [](testzip::Archive& a) {
             a.entries[0].versionNeeded = 99;
             a.entries[0].flags = 0x0801;  // UTF-8 names and "encrypted"
         }},
    };
    for (const AcceptCase& c : cases) {
        testzip::Archive archive = base();
        c.change(archive);
        if (std::string(c.what).find("is ignored") != std::string::npos) {
            // The locator is read (the directory size triggers it) but ignored, so
            // the end record's own count and offset must be right.
            archive.recordCount = 2;
            archive.directorySize = 0xFFFFFFFFu;
            archive.directoryOffset = static_cast<std::uint32_t>(testzip::build(archive).directoryOffset);
        }
        const std::string error = openError(bytesFor(archive));
        EXPECT_EQ(error, "") << c.what;
        if (!error.empty()) continue;
        ZipArchive opened = openOk(bytesFor(archive));
        ASSERT_EQ(opened.entries.size(), 2u) << c.what;
        EXPECT_EQ(opened.entries[0].name, "a.txt") << c.what;
        EXPECT_EQ(readThrough(opened, 0).data, bytesOf("alpha")) << c.what;
        EXPECT_EQ(readThrough(opened, 1).data, bytesOf("bravo bravo bravo")) << c.what;
        EXPECT_FALSE(closeArchive(opened));
    }
}

TEST(ZipOpen, EdgesOfTheDirectoryWalk) {
    // A header cut short by the end of the file after the counted ones ends the walk.
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("a.txt", "alpha"));
    Bytes cut = withCutHeader(archive, 22, Bytes{0x50, 0x4B, 0x01, 0x02, 0});
    cut[cut.size() - 5 - 22 + 10] = 1;  // the end record's count back to the one header
    ZipArchive opened = openOk(cut);
    EXPECT_EQ(opened.entries.size(), 1u);
    EXPECT_FALSE(closeArchive(opened));

    // An end record that asks for ZIP64 values but starts less than 20 bytes into the
    // file has no locator before it: its own values stand.
    Bytes early = bytesOf("0123456789");
    testzip::put32(early, testzip::kEndSignature);
    testzip::put16(early, 0);
    testzip::put16(early, 0);
    testzip::put16(early, 0);
    testzip::put16(early, 0);
    testzip::put32(early, 0xFFFFFFFFu);  // directory size: the ZIP64 trigger
    testzip::put32(early, 0);
    testzip::put16(early, 0);
    opened = openOk(early);
    EXPECT_EQ(opened.entries.size(), 0u);
    EXPECT_FALSE(closeArchive(opened));
}

TEST(ZipOpen, NearestQualifyingEndRecordWins) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("a.txt", "alpha"));
    // A fake end record at the end of the comment whose count (5) does not match: it
    // is nearer the end, so it is the one read, and the package is refused.
    Bytes fake;
    testzip::put32(fake, testzip::kEndSignature);
    testzip::put16(fake, 0);
    testzip::put16(fake, 0);
    testzip::put16(fake, 5);
    testzip::put16(fake, 5);
    testzip::put32(fake, 0);
    testzip::put32(fake, 0);
    testzip::put16(fake, 0);
    archive.comment = "note:" + std::string(fake.begin(), fake.end());
    EXPECT_EQ(openError(bytesFor(archive)), kNotZip);

    // The same fake whose comment length runs past the end is skipped: the real one
    // is found further back.
    archive.comment[archive.comment.size() - 2] = 1;
    EXPECT_EQ(openError(bytesFor(archive)), "");
}

TEST(ZipOpen, FindsTheEndRecordInEitherSearchBlock) {
    // Comments of 1,002 and 1,003 bytes put the end record exactly at the start of the
    // first 1,024-byte block and just before it; 65,535 bytes put it 65,557 bytes from
    // the end, inside the second block.
    for (const std::size_t commentLength : {0, 1002, 1003, 40'000, 65'535}) {
        testzip::Archive archive;
        archive.entries.push_back(testzip::file("a.txt", "alpha", 8));
        archive.comment.assign(commentLength, '\0');
        ZipArchive opened = openOk(bytesFor(archive));
        ASSERT_EQ(opened.entries.size(), 1u) << commentLength;
        EXPECT_EQ(readThrough(opened, 0).data, bytesOf("alpha")) << commentLength;
        EXPECT_FALSE(closeArchive(opened));
    }
    // The smallest archive: an end record alone, 22 bytes.
    EXPECT_EQ(openError(bytesFor(testzip::Archive{})), "");
}

TEST(ZipOpen, CountsEntriesModulo65536WithoutZip64) {
    for (const std::size_t count : {std::size_t{65'535}, std::size_t{70'000}}) {
        testzip::Archive archive;
        archive.entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            testzip::Entry entry = testzip::file("f" + std::to_string(i), "");
            entry.crc32 = 0;
            archive.entries.push_back(std::move(entry));
        }
        archive.entries.back().content = bytesOf("last");
        archive.entries.back().crc32.reset();
        ZipArchive opened = openOk(bytesFor(archive));
        ASSERT_EQ(opened.entries.size(), count);
        EXPECT_EQ(opened.entries.back().name, "f" + std::to_string(count - 1));
        EXPECT_EQ(readThrough(opened, count - 1).data, bytesOf("last"));
        EXPECT_FALSE(closeArchive(opened));
    }
}

TEST(ZipOpen, TakesZip64ValuesOnlyForFieldsThatNeedThem) {
    testzip::Archive archive;
    archive.zip64 = true;
    testzip::Entry all = testzip::file("all.bin", sampleContent(5000), 8);
    all.zip64Uncompressed = all.zip64Compressed = all.zip64Offset = true;
    archive.entries.push_back(all);
    testzip::Entry offsetOnly = testzip::file("offset.txt", "offset only");
    offsetOnly.zip64Offset = true;
    archive.entries.push_back(offsetOnly);
    // Values in the extra field for fields that do not hold 0xFFFFFFFF are ignored.
    testzip::Entry ignored = testzip::file("ignored.txt", "ignored");
    ignored.centralExtra = Bytes{0x01, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    archive.entries.push_back(ignored);
    // Uncompressed size 0xFFFFFFFF without a ZIP64 value stands as it is.
    testzip::Entry lone = testzip::file("lone.txt", "lone");
    lone.uncompressedSize = 0xFFFFFFFFu;
    archive.entries.push_back(lone);

    const testzip::Built built = testzip::build(archive);
    ZipArchive opened = openOk(built.bytes);
    ASSERT_EQ(opened.entries.size(), 4u);
    EXPECT_EQ(opened.entries[0].uncompressedSize, 5000u);
    EXPECT_EQ(opened.entries[0].compressedSize, built.dataEnds[0] - built.dataOffsets[0]);
    EXPECT_EQ(opened.entries[0].localHeaderOffset, 0u);
    EXPECT_EQ(opened.entries[1].localHeaderOffset, built.localHeaderOffsets[1]);
    EXPECT_EQ(opened.entries[1].compressedSize, 11u);
    EXPECT_EQ(opened.entries[2].uncompressedSize, 7u);
    EXPECT_EQ(opened.entries[3].uncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(readThrough(opened, 0).data, sampleContent(5000));
    EXPECT_EQ(readThrough(opened, 1).data, bytesOf("offset only"));
    EXPECT_EQ(readThrough(opened, 2).data, bytesOf("ignored"));
    EXPECT_EQ(readThrough(opened, 3).error, kUnexpectedEof);
    EXPECT_FALSE(closeArchive(opened));
}

TEST(ZipOpen, KeepsEveryDirectoryField) {
    testzip::Archive archive;
    testzip::Entry entry = testzip::file("dir\\name with \xC3\xA9.txt", "data", 8);
    entry.hostSystem = 11;
    entry.flags = 0x0808;
    entry.descriptor = testzip::Descriptor::WithSignature;
    entry.externalAttributes = 0x21;
    archive.entries.push_back(testzip::file("first", "1"));
    archive.entries.push_back(entry);
    const testzip::Built built = testzip::build(archive);
    ZipArchive opened = openOk(built.bytes);
    ASSERT_EQ(opened.entries.size(), 2u);
    const ZipEntry& e = opened.entries[1];
    EXPECT_EQ(e.name, "dir\\name with \xC3\xA9.txt");
    EXPECT_EQ(e.hostSystem, 11);
    EXPECT_EQ(e.flags, 0x0808);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.crc32, testzip::crc32Of(bytesOf("data")));
    EXPECT_EQ(e.externalAttributes, 0x21u);
    EXPECT_EQ(e.uncompressedSize, 4u);
    EXPECT_EQ(e.compressedSize, built.dataEnds[1] - built.dataOffsets[1]);
    EXPECT_EQ(e.localHeaderOffset, built.localHeaderOffsets[1]);
    EXPECT_EQ(e.centralHeaderOffset, built.centralHeaderOffsets[1]);
    EXPECT_EQ(e.mode, 0444u);
    EXPECT_FALSE(closeArchive(opened));
}

// Names come out as UTF-8 text. The UTF-8 flag (bit 11) says so; without it a name that
// is valid UTF-8 (as tools on Linux and macOS write it) stays UTF-8, and any other is in
// code page 437, the format's original encoding, which Windows' own zip tool writes.
TEST(ZipOpen, NamesAreReadAsUtf8OrAsCodePage437) {
    constexpr std::uint16_t kUtf8 = 0x0800;
    struct Case {
        const char* what;
        std::string stored;
        std::uint16_t flags;
        std::string name;
    };
    const Case cases[] = {
        {"flag set", "caf\xC3\xA9.txt", kUtf8, "caf\xC3\xA9.txt"},
        {"flag set, bytes that are not UTF-8", "caf\xE9\x80.txt", kUtf8, "caf\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
        {"no flag, valid UTF-8", "caf\xC3\xA9.txt", 0, "caf\xC3\xA9.txt"},
        {"no flag, code page 437", "caf\x82.txt", 0, "caf\xC3\xA9.txt"},
        {"no flag, code page 437 read whole", "\xC3\xA9\x82", 0, "\xE2\x94\x9C\xE2\x8C\x90\xC3\xA9"},
        {"no flag, Python's own test name", "filename_with_\x91o\x86.txt", 0, "filename_with_\xC3\xA6o\xC3\xA5.txt"},
        {"no flag, ASCII", "dir/a.txt", 0, "dir/a.txt"},
    };
    testzip::Archive archive;
    for (const Case& c : cases) {
        testzip::Entry entry = testzip::file(c.stored, "x");
        entry.flags = c.flags;
        archive.entries.push_back(entry);
    }
    testzip::Entry directory = testzip::directory("Dossier \x82t\x82/");  // still a directory by its '/'
    directory.hostSystem = testzip::kHostMsDos;
    directory.externalAttributes = 0;
    archive.entries.push_back(directory);
    ZipArchive opened = openOk(testzip::build(archive).bytes);
    ASSERT_EQ(opened.entries.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(opened.entries[i].name, cases[i].name) << cases[i].what;
        EXPECT_EQ(opened.entries[i].flags, cases[i].flags) << cases[i].what;
    }
    EXPECT_EQ(opened.entries.back().name, "Dossier \xC3\xA9t\xC3\xA9/");
    EXPECT_TRUE(opened.entries.back().mode & kModeDirectory);
    EXPECT_EQ(readThrough(opened, 3).data, bytesOf("x"));
    EXPECT_FALSE(closeArchive(opened));
}

// Compressed data that two entries share are refused when the package is opened, before
// any entry is read: records naming one entry again and again, or a stored entry quoting
// the entries after it, turn a small package into a large install. Only data count:
// headers that touch, and entries without data, share nothing.
TEST(ZipOpen, RefusesEntriesWhoseDataOverlap) {
    const auto base = [] {
        testzip::Archive archive;
        archive.entries.push_back(testzip::file("a.bin", sampleContent(5000)));
        archive.entries.push_back(testzip::file("b.bin", sampleContent(5000, 1), 8));
        archive.entries.push_back(testzip::directory("d/"));
        archive.entries.push_back(testzip::file("empty.txt", ""));
        return archive;
    };
    // Another record for the entry at `index`, placed at `at` in the directory; its own
    // local record is written but not used. Records are added front to back, as offsets
    // set earlier hold only while nothing is inserted before them.
    const auto recordFor = [](testzip::Archive& archive, std::size_t index, std::size_t at) {
        testzip::Entry copy = archive.entries[index];
        copy.name += ".again";
        archive.entries.insert(archive.entries.begin() + static_cast<std::ptrdiff_t>(at), copy);
        const std::size_t target = index >= at ? index + 1 : index;
        archive.entries[at].localHeaderOffset = testzip::build(archive).localHeaderOffsets[target];
    };
    struct Case {
        const char* what;
        std::function<void(testzip::Archive&)> change;
        std::string expected;
        bool readsBack = true;  // accepted, and every entry reads back as written
    };
    const Case cases[] = {
        {"plain", [](testzip::Archive&) {}, ""},
        {"a second record for a stored entry", [&](testzip::Archive& a) { recordFor(a, 0, 4); }, kNotZip},
        {"a second record, listed before the entry's own", [&](testzip::Archive& a) { recordFor(a, 1, 0); }, kNotZip},
        {"64 records for one deflated entry",
         [](testzip::Archive& a) {
             for (int i = 0; i < 63; ++i) a.entries.push_back(testzip::file("b.bin", sampleContent(5000, 1), 8));
             const std::uint64_t entryOffset = testzip::build(a).localHeaderOffsets[1];
             for (std::size_t i = 4; i < a.entries.size(); ++i) a.entries[i].localHeaderOffset = entryOffset;
         },
         kNotZip},
        {"a stored entry quoting the next entry",
         [](testzip::Archive& a) {
             const testzip::Built b = testzip::build(a);
             a.entries[0].compressedSize = b.dataEnds[1] - b.dataOffsets[0];
             a.entries[0].uncompressedSize = b.dataEnds[1] - b.dataOffsets[0];
         },
         kNotZip},
        {"data running one byte into the next entry's data",
         [](testzip::Archive& a) {
             const testzip::Built b = testzip::build(a);
             a.entries[0].compressedSize = b.dataOffsets[1] + 1 - b.dataOffsets[0];
         },
         kNotZip},
        {"data running over the next local header up to its data",
         [](testzip::Archive& a) {
             const testzip::Built b = testzip::build(a);
             a.entries[0].compressedSize = b.dataOffsets[1] - b.dataOffsets[0];
         },
         "", false},
        {"records of empty entries sharing a header",
         [&](testzip::Archive& a) {
             recordFor(a, 2, 0);
             recordFor(a, 4, 5);
         },
         ""},
        {"data descriptors",
         [](testzip::Archive& a) {
             for (testzip::Entry& entry : a.entries) {
                 entry.flags = testzip::kFlagDescriptor;
                 entry.descriptor = testzip::Descriptor::WithSignature;
             }
         },
         ""},
        {"local extra fields the directory does not have",
         [](testzip::Archive& a) {
             a.entries[0].localExtra.assign(300, 0);
             a.entries[1].localExtra.assign(20, 0);
         },
         ""},
        {"ZIP64 sizes and offsets",
         [](testzip::Archive& a) {
             a.zip64 = true;
             for (testzip::Entry& entry : a.entries) {
                 entry.zip64Compressed = entry.zip64Uncompressed = entry.zip64Offset = true;
             }
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testzip::Archive archive = base();
        c.change(archive);
        const Bytes bytes = bytesFor(archive);
        EXPECT_EQ(openError(bytes), c.expected);
        if (!c.expected.empty() || !c.readsBack) continue;
        ZipArchive opened = openOk(bytes);
        for (std::size_t index = 0; index < archive.entries.size(); ++index) {
            const Outcome outcome = readThrough(opened, index);
            EXPECT_EQ(outcome.error, "") << index;
            EXPECT_TRUE(outcome.data == archive.entries[index].content) << index;
        }
        EXPECT_FALSE(closeArchive(opened));
    }
}

using Read = std::pair<std::uint64_t, std::size_t>;  // where a read of the package starts, and its size

// The package `bytes` as a file whose every read is added to `reads`.
PackageFile recordingReads(const Bytes& bytes, std::vector<Read>& reads) {
    PackageFile file = memoryPackageFile("pkg.zip", bytes);
    file.readAt = [inner = file.readAt, &reads](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        reads.emplace_back(offset, into.size());
        return inner(offset, into, got);
    };
    return file;
}

// The local headers are read in the order of their offsets, one read taking a header
// together with those that follow it within a read window (64 KiB) up to the last of
// them: the headers of small entries come with one read, and the data of a large entry
// between two headers are skipped, not read.
TEST(ZipOpen, ReadsLocalHeadersTogetherWithinAWindowAndSkipsLargeData) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("a", "first"));
    archive.entries.push_back(testzip::file("b", Bytes(40'000, 'b')));
    archive.entries.push_back(testzip::file("c", Bytes(100'000, 'c')));
    archive.entries.push_back(testzip::file("d", "last"));
    archive.entries.push_back(testzip::directory("e/"));
    const testzip::Built built = testzip::build(archive);
    const std::vector<std::uint64_t>& header = built.localHeaderOffsets;
    constexpr std::uint64_t kWindow = 64 * 1024;
    constexpr std::uint64_t kHeaderSize = 30;
    ASSERT_LE(header[2] + kHeaderSize - header[0], kWindow);  // a, b and c within one window
    ASSERT_GT(header[3] + kHeaderSize - header[2], kWindow);  // d past c's data

    std::vector<Read> reads;
    ZipArchive opened;
    ASSERT_FALSE(openArchive(recordingReads(built.bytes, reads), opened));
    // The end record and the directory lie elsewhere: their reads start at no header.
    std::erase_if(
        reads, [&](const Read& read) { return std::find(header.begin(), header.end(), read.first) == header.end(); });
    const std::vector<Read> expected = {
        {header[0], header[2] + kHeaderSize - header[0]},
        {header[3], header[4] + kHeaderSize - header[3]},
    };
    EXPECT_EQ(reads, expected);
    for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(opened.entries[i].dataOffset, built.dataOffsets[i]) << i;
}

// Asked for, the names the local headers give are compared with the directory's in the
// same reads: every header's name is in the window that takes the header, also where
// headers with long names come many to a window and across its end. A local name that
// differs is given with its entry's index; the bytes before the
// first header and after the end record's comment are counted.
TEST(ZipOpen, GathersEvidenceInTheSameReads) {
    testzip::Archive archive;
    archive.prefix = bytesOf("a stub program");
    archive.suffix = bytesOf("!!");
    for (int i = 0; i < 2000; ++i) {
        testzip::Entry entry = testzip::file(std::to_string(i) + "/" + std::string(300, 'n'), "data");
        if (i == 97) entry.localName = std::to_string(i) + "/" + std::string(300, 'm');
        if (i == 401) entry.localName = std::to_string(i) + "/" + std::string(900, 'n');
        archive.entries.push_back(entry);
    }
    const testzip::Built built = testzip::build(archive);
    std::vector<Read> plainReads;
    std::vector<Read> evidenceReads;
    ZipArchive opened;
    ASSERT_FALSE(openArchive(recordingReads(built.bytes, plainReads), opened));
    ArchiveEvidence evidence;
    ASSERT_FALSE(openArchive(recordingReads(built.bytes, evidenceReads), opened, &evidence));
    ASSERT_EQ(evidence.localHeaderNames.size(), 2u);
    EXPECT_EQ(evidence.localHeaderNames[0].entry, 97u);
    EXPECT_EQ(evidence.localHeaderNames[0].name, "97/" + std::string(300, 'm'));
    EXPECT_EQ(evidence.localHeaderNames[1].entry, 401u);
    EXPECT_EQ(evidence.localHeaderNames[1].name, "401/" + std::string(900, 'n'));
    EXPECT_TRUE(evidence.unicodePathNames.empty());
    EXPECT_EQ(evidence.bytesBefore, 14u);
    EXPECT_EQ(evidence.bytesAfter, 2u);
    // As many reads as without evidence (their windows end at names, not at headers); the
    // longer local name lies inside a window too.
    EXPECT_EQ(evidenceReads.size(), plainReads.size());
    for (std::size_t i = 0; i < opened.entries.size(); ++i) {
        ASSERT_EQ(opened.entries[i].dataOffset, built.dataOffsets[i]) << i;
    }
    (void)closeArchive(opened);

    testzip::Archive empty;
    empty.prefix = bytesOf("stub");
    ASSERT_FALSE(openArchive(memoryPackageFile("pkg.zip", testzip::build(empty).bytes), opened, &evidence));
    EXPECT_EQ(evidence.bytesBefore, 4u);
    EXPECT_EQ(evidence.bytesAfter, 0u);
}

// A deflate entry's data are read 256 KiB at a time (or to the package's end), and
// opening an entry reads no more than 64 KiB past small data: a package whose entries are
// listed in another order than their data's (every open then misses what was read
// before) costs that much an entry.
TEST(ZipEntryData, ReadsLargeDataInLargePiecesAndLittlePastSmallData) {
    constexpr std::size_t kLargeRead = 256 * 1024;
    constexpr std::size_t kSmallReadAhead = 64 * 1024;
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("small", "tiny"));
    archive.entries.push_back(testzip::file("large", sampleContent(2'000'000), 8));
    const testzip::Built built = testzip::build(archive);
    const std::uint64_t largeStart = built.dataOffsets[1];
    const std::uint64_t largeEnd = built.dataEnds[1];
    ASSERT_GT(largeEnd - largeStart, 2 * kLargeRead);

    std::vector<Read> reads;
    ZipArchive opened;
    ASSERT_FALSE(openArchive(recordingReads(built.bytes, reads), opened));
    reads.clear();
    EntryReaderPtr reader;
    const Outcome large = readThrough(opened, 1, reader, 128 * 1024);
    EXPECT_EQ(large.error, "");
    EXPECT_TRUE(large.data == sampleContent(2'000'000));
    std::size_t largeReads = 0;
    for (const auto& [offset, size] : reads) {
        if (offset < largeStart || offset >= largeEnd) continue;
        ++largeReads;
        if (offset + size < built.bytes.size()) {
            EXPECT_EQ(size, kLargeRead) << "at " << offset;
        }
    }
    EXPECT_EQ(largeReads, (largeEnd - largeStart + kLargeRead - 1) / kLargeRead);

    reads.clear();
    const Outcome small = readThrough(opened, 0, reader);
    EXPECT_TRUE(small.data == bytesOf("tiny"));
    EXPECT_EQ(reads, (std::vector<Read>{{built.dataOffsets[0], kSmallReadAhead}}));
    EXPECT_FALSE(closeArchive(opened));
}

TEST(ZipOpen, TruncationAnywhereLosesTheEndRecord) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("a.txt", sampleContent(3000), 8));
    archive.entries.push_back(testzip::file("b.txt", "bravo"));
    archive.comment = "release 1.2";
    const testzip::Built built = testzip::build(archive);
    const std::uint64_t points[] = {0,
                                    1,
                                    29,
                                    built.dataOffsets[0] + 10,
                                    built.localHeaderOffsets[1],
                                    built.directoryOffset,
                                    built.directoryOffset + 50,
                                    built.endRecordOffset,
                                    built.endRecordOffset + 21,
                                    built.bytes.size() - 1};
    for (const std::uint64_t point : points) {
        Bytes cut(built.bytes.begin(), built.bytes.begin() + static_cast<std::ptrdiff_t>(point));
        EXPECT_EQ(openError(cut), kNotZip) << "cut at " << point;
    }
}

// ---------------------------------------------------------------------------
// The mode word

TEST(ZipMode, FollowsTheHostSystemTable) {
    struct ModeCase {
        std::uint8_t host;
        std::uint32_t attributes;
        const char* name;
        std::uint32_t mode;
    };
    const ModeCase cases[] = {
        // MS-DOS attributes (hosts 0, 11, 14)
        {0, 0x00, "f", 0666},
        {0, 0x20, "f", 0666},
        {0, 0x01, "f", 0444},
        {11, 0x10, "d", kModeDirectory | 0777},
        {14, 0x11, "d", kModeDirectory | 0555},
        {11, 0x21, "f", 0444},
        {0, 0xFFFF0000, "f", 0666},  // high bits are not a DOS attribute
        // Unix mode (hosts 3, 19)
        {3, 0100644u << 16, "f", 0644},
        {3, 0100444u << 16, "f", 0444},
        {19, 0100755u << 16, "f", 0755},
        {3, 040755u << 16, "d", kModeDirectory | 0755},
        {3, 0120777u << 16, "l", kModeSymlink | 0777},
        {3, 0x10, "f", 0},  // DOS bits of a Unix entry are ignored
        {3, 0010644u << 16, "p", (1u << 25) | 0644},
        {3, 0020600u << 16, "c", (1u << 26) | (1u << 21) | 0600},
        {3, 0060600u << 16, "b", (1u << 26) | 0600},
        {3, 0140755u << 16, "s", (1u << 24) | 0755},
        {3, 0104755u << 16, "u", (1u << 23) | 0755},
        {3, 0102755u << 16, "g", (1u << 22) | 0755},
        {3, 0041777u << 16, "t", kModeDirectory | (1u << 20) | 0777},
        // Other hosts give nothing
        {10, 0x10 | (040755u << 16), "x", 0},
        {1, 0100644u << 16, "x", 0},
        {255, 0xFFFFFFFF, "x", 0},
        // A trailing '/' adds the directory flag whatever the host; '\' does not
        {10, 0, "dir/", kModeDirectory},
        {3, 0100644u << 16, "dir/", kModeDirectory | 0644},
        {0, 0x01, "dir/", kModeDirectory | 0444},
        {3, 0100644u << 16, "dir\\", 0644},
        {3, 0120777u << 16, "link/", kModeDirectory | kModeSymlink | 0777},
    };
    testzip::Archive archive;
    for (const ModeCase& c : cases) {
        testzip::Entry entry = testzip::file(c.name, "");
        entry.hostSystem = c.host;
        entry.externalAttributes = c.attributes;
        archive.entries.push_back(entry);
    }
    ZipArchive opened = openOk(bytesFor(archive));
    ASSERT_EQ(opened.entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(opened.entries[i].mode, cases[i].mode) << "host " << int(cases[i].host) << " attributes " << std::hex
                                                         << cases[i].attributes << " name " << cases[i].name;
    }
    EXPECT_FALSE(closeArchive(opened));
}

// ---------------------------------------------------------------------------
// Entry data

TEST(ZipEntryData, DeliversStoredAndDeflatedDataThroughAnyBuffer) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("stored.bin", sampleContent(200'000, 7)));
    archive.entries.push_back(testzip::file("deflated.bin", sampleContent(200'000, 9), 8));
    archive.entries.push_back(testzip::file("empty-stored", ""));
    archive.entries.push_back(testzip::file("empty-deflated", "", 8));
    testzip::Entry fixed = testzip::file("fixed.bin", sampleContent(20'000, 3), 8);
    fixed.strategy = Z_FIXED;
    archive.entries.push_back(fixed);
    testzip::Entry level0 = testzip::file("level0.bin", sampleContent(100'000, 4), 8);
    level0.level = 0;  // stored deflate blocks
    archive.entries.push_back(level0);
    ZipArchive opened = openOk(bytesFor(archive));
    ASSERT_EQ(opened.entries.size(), archive.entries.size());
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1 << 20}}) {
        for (std::size_t i = 0; i < archive.entries.size(); ++i) {
            if (chunk == 1 && archive.entries[i].content.size() > 30'000) continue;  // keep it quick
            const Outcome outcome = readThrough(opened, i, chunk);
            EXPECT_EQ(outcome.error, "") << archive.entries[i].name << " chunk " << chunk;
            EXPECT_TRUE(outcome.data == archive.entries[i].content) << archive.entries[i].name << " chunk " << chunk;
            EXPECT_EQ(outcome.closeError, "");
        }
    }
    EXPECT_FALSE(closeArchive(opened));
}

TEST(ZipEntryData, StoredEndComesWithTheReadAfterTheLastByte) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("s", "0123456789"));
    ZipArchive opened = openOk(bytesFor(archive));
    EntryReaderPtr reader;
    ASSERT_FALSE(openEntry(opened, 0, reader));
    Bytes buffer(10);
    ReadResult r = readEntry(*reader, buffer);
    EXPECT_EQ(r.count, 10u);
    EXPECT_EQ(r.status, ReadStatus::More);
    r = readEntry(*reader, buffer);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.status, ReadStatus::End);
    r = readEntry(*reader, buffer);
    EXPECT_EQ(r.status, ReadStatus::End);
    EXPECT_FALSE(closeEntry(*reader));
    EXPECT_FALSE(closeArchive(opened));
}

TEST(ZipEntryData, DeflateEndComesWithTheLastBytes) {
    // One read of exactly the uncompressed size, as a link text is read.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{70'000}}) {
        testzip::Archive archive;
        archive.entries.push_back(testzip::file("d", sampleContent(size), 8));
        ZipArchive opened = openOk(bytesFor(archive));
        EntryReaderPtr reader;
        ASSERT_FALSE(openEntry(opened, 0, reader));
        Bytes buffer(size);
        ReadResult r = readEntry(*reader, buffer);
        if (size == 0) {  // an empty buffer reads nothing; the next read ends
            Bytes one(1);
            r = readEntry(*reader, one);
        }
        EXPECT_EQ(r.count, size);
        EXPECT_EQ(r.status, ReadStatus::End) << size;
        EXPECT_TRUE(buffer == sampleContent(size));
        EXPECT_FALSE(closeEntry(*reader));
        EXPECT_FALSE(closeArchive(opened));
    }
}

struct DataCase {
    const char* what;
    std::function<testzip::Entry()> entry;
    std::string expected;            // the read failure, "" for End
    std::string expectedClose = "";  // closeEntry's result
    std::optional<Bytes> delivered = std::nullopt;
};

TEST(ZipEntryData, EndOfEntryChecks) {
    const Bytes text = bytesOf("some text that compresses: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const auto stored = [&] { return testzip::file("s.txt", text); };
    const auto deflated = [&] { return testzip::file("d.txt", text, 8); };
    const std::uint32_t crc = testzip::crc32Of(text);
    const DataCase cases[] = {
        {"stored, plain", stored, ""},
        {"deflated, plain", deflated, ""},
        {"stored, CRC differs",
         [&] {
             auto e = stored();
             e.crc32 = crc ^ 1;
             return e;
         },
         kChecksum, "", text},
        {"deflated, CRC differs",
         [&] {
             auto e = deflated();
             e.crc32 = crc ^ 0x80000000u;
             return e;
         },
         kChecksum, "", text},
        {"CRC field 0 without descriptor: no check",
         [&] {
             auto e = deflated();
             e.crc32 = 0;
             return e;
         },
         ""},
        {"stored, uncompressed size larger than the data",
         [&] {
             auto e = stored();
             e.uncompressedSize = text.size() + 1;
             return e;
         },
         kUnexpectedEof, "", text},
        {"stored, compressed size larger: the excess is not delivered",
         [&] {
             auto e = stored();
             e.uncompressedSize = 10;
             return e;
         },
         kUnexpectedEof, "", Bytes(text.begin(), text.begin() + 10)},
        {"stored, compressed size smaller",
         [&] {
             auto e = stored();
             e.compressedSize = 10;
             return e;
         },
         kUnexpectedEof, "", Bytes(text.begin(), text.begin() + 10)},
        {"deflated, stream decodes to more: the excess is not delivered",
         [&] {
             auto e = deflated();
             e.uncompressedSize = 5;
             return e;
         },
         kUnexpectedEof, "", Bytes(text.begin(), text.begin() + 5)},
        {"deflated, stream decodes to less",
         [&] {
             auto e = deflated();
             e.uncompressedSize = text.size() + 1;
             return e;
         },
         kUnexpectedEof, "", text},
        {"deflated, data cut short before the final block ends",
         [&] {
             auto e = testzip::file("d.bin", sampleContent(50'000), 8);
             e.compressedSize = testzip::rawDeflate(e.content).size() / 2;
             return e;
         },
         kUnexpectedEof, kUnexpectedEof},
        {"deflated, bytes after the final block are ignored",
         [&] {
             auto e = deflated();
             Bytes data = testzip::rawDeflate(text);
             data.insert(data.end(), {1, 2, 3, 4, 5});
             e.compressed = data;
             return e;
         },
         ""},
        {"deflated, block type 3",
         [&] {
             auto e = deflated();
             e.compressed = Bytes{0x07, 0x00, 0x00};
             return e;
         },
         "flate: corrupt input before offset 1", "flate: corrupt input before offset 1", Bytes{}},
        {"descriptor with signature",
         [&] {
             auto e = deflated();
             e.flags = testzip::kFlagDescriptor;
             e.descriptor = testzip::Descriptor::WithSignature;
             return e;
         },
         ""},
        {"descriptor without signature",
         [&] {
             auto e = stored();
             e.flags = testzip::kFlagDescriptor;
             e.descriptor = testzip::Descriptor::WithoutSignature;
             return e;
         },
         ""},
        {"descriptor with ZIP64 sizes (the sizes are not read)",
         [&] {
             auto e = deflated();
             e.flags = testzip::kFlagDescriptor;
             e.descriptor = testzip::Descriptor::WithSignature;
             e.descriptorZip64Sizes = true;
             return e;
         },
         ""},
        {"descriptor CRC differs from the directory",
         [&] {
             auto e = deflated();
             e.flags = testzip::kFlagDescriptor;
             e.descriptor = testzip::Descriptor::WithSignature;
             e.descriptorCrc = crc + 1;
             return e;
         },
         kChecksum, "", text},
        {"descriptor and directory agree, data differ",
         [&] {
             auto e = stored();
             e.flags = testzip::kFlagDescriptor;
             e.descriptor = testzip::Descriptor::WithoutSignature;
             e.crc32 = crc + 1;
             e.descriptorCrc = crc + 1;
             return e;
         },
         kChecksum},
        {"descriptor with CRC field 0 still checks the data",
         [&] {
             auto e = stored();
             e.flags = testzip::kFlagDescriptor;
             e.descriptor = testzip::Descriptor::WithoutSignature;
             e.crc32 = 0;
             e.descriptorCrc = 0;
             return e;
         },
         kChecksum},
        {"flag bit 3 without a descriptor: the directory header is read as one",
         [&] {
             auto e = stored();
             e.flags = testzip::kFlagDescriptor;
             return e;
         },
         kChecksum},
        {"size is checked before the descriptor",
         [&] {
             auto e = stored();
             e.flags = testzip::kFlagDescriptor;
             e.descriptor = testzip::Descriptor::WithSignature;
             e.descriptorCrc = 1;
             e.compressedSize = 3;
             return e;
         },
         kUnexpectedEof},
        {"encrypted flag is not consulted",
         [&] {
             auto e = stored();
             e.flags = 0x0001;
             return e;
         },
         ""},
        {"local header fields are not compared with the directory",
         [&] {
             auto e = deflated();
             e.localMethod = 0;
             e.localCrc32 = 1;
             e.localCompressedSize = 2;
             e.localUncompressedSize = 3;
             e.localName = "other-name-that-is-longer.txt";
             e.localExtra = Bytes(300, 0xEE);
             return e;
         },
         ""},
    };
    for (const DataCase& c : cases) {
        testzip::Archive archive = oneEntry(c.entry());
        archive.entries.push_back(testzip::file("next", "next"));
        for (const std::size_t chunk : {std::size_t{3}, std::size_t{4096}}) {
            const Outcome outcome = readOnly(bytesFor(archive), 0, chunk);
            EXPECT_EQ(outcome.openError, "") << c.what;
            EXPECT_EQ(outcome.error, c.expected) << c.what << " chunk " << chunk;
            EXPECT_EQ(outcome.closeError, c.expectedClose) << c.what << " chunk " << chunk;
            const Bytes& content = archive.entries[0].content;
            if (c.delivered) {
                EXPECT_TRUE(outcome.data == *c.delivered) << c.what << " chunk " << chunk;
            } else if (c.expected.empty()) {
                EXPECT_TRUE(outcome.data == content) << c.what << " chunk " << chunk;
            }
        }
    }
}

// Non-final stored deflate blocks holding `data`, then `tail`.
Bytes storedBlocks(const Bytes& data, const Bytes& tail) {
    Bytes stream;
    for (std::size_t at = 0; at < data.size(); at += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, data.size() - at);
        stream.push_back(0x00);  // BFINAL 0, BTYPE 00; the other bits are dropped
        testzip::put16(stream, length);
        testzip::put16(stream, ~length & 0xFFFF);
        stream.insert(stream.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    stream.insert(stream.end(), tail.begin(), tail.end());
    return stream;
}

TEST(ZipEntryData, DamageFarIntoTheStreamCountsEveryCompressedByte) {
    // 100,000 bytes in two stored blocks (1 + 4 + 65,535 and 1 + 4 + 34,465 bytes),
    // then a final block of type 3: the damage is found on its first byte, after
    // 100,011 bytes taken, well past the first window of compressed input.
    const Bytes data = sampleContent(100'000);
    struct StreamCase {
        Bytes tail;
        std::string expected;
    };
    const StreamCase cases[] = {
        {Bytes{0x07}, "flate: corrupt input before offset 100011"},
        {Bytes{}, kUnexpectedEof},
    };
    for (const StreamCase& c : cases) {
        testzip::Entry entry = testzip::file("far.bin", data, 8);
        entry.compressed = storedBlocks(data, c.tail);
        entry.uncompressedSize = data.size() + 1;
        for (const std::size_t chunk : {std::size_t{999}, std::size_t{1 << 20}}) {
            const Outcome outcome = readOnly(bytesFor(oneEntry(entry)), 0, chunk);
            EXPECT_EQ(outcome.error, c.expected) << chunk;
            EXPECT_EQ(outcome.closeError, c.expected) << chunk;
            EXPECT_TRUE(outcome.data == data) << chunk;
        }
    }
}

TEST(ZipEntryData, DescriptorCutShortByTheEndOfTheFile) {
    // The entry's data sit inside the archive comment, so the file can end right
    // after them while the end record stays intact.
    for (const bool withSignature : {true, false}) {
        for (std::size_t descriptorBytes = 0; descriptorBytes <= 16; ++descriptorBytes) {
            const Bytes data = bytesOf("payload");
            Bytes local;
            testzip::put32(local, testzip::kLocalSignature);
            local.resize(26, 0);
            testzip::put16(local, 1);
            testzip::put16(local, 0);
            local.push_back('p');
            local.insert(local.end(), data.begin(), data.end());
            Bytes descriptor;
            if (withSignature) testzip::put32(descriptor, testzip::kDescriptorSignature);
            testzip::put32(descriptor, testzip::crc32Of(data));
            testzip::put32(descriptor, data.size());
            testzip::put32(descriptor, data.size());
            if (descriptorBytes > descriptor.size()) continue;
            local.insert(local.end(), descriptor.begin(),
                         descriptor.begin() + static_cast<std::ptrdiff_t>(descriptorBytes));

            testzip::Archive archive;
            testzip::Entry entry = testzip::file("p", data);
            entry.flags = testzip::kFlagDescriptor;
            archive.entries.push_back(entry);
            const testzip::Built plain = testzip::build(archive);
            archive.entries[0].localHeaderOffset = plain.endRecordOffset + 22;
            archive.comment.assign(local.begin(), local.end());
            const Outcome outcome = readOnly(bytesFor(archive));
            const std::size_t needed = withSignature ? 16 : 12;
            EXPECT_EQ(outcome.error, descriptorBytes >= needed ? "" : kUnexpectedEof)
                << (withSignature ? "signed, " : "unsigned, ") << descriptorBytes << " bytes";
        }
    }
}

TEST(ZipEntryData, OpeningChecksTheLocalHeaderThenTheMethod) {
    struct OpenEntryCase {
        const char* what;
        std::function<void(testzip::Archive&, const testzip::Built&)> change;
        std::string expected;
    };
    const OpenEntryCase cases[] = {
        {"local header without signature",
         [](testzip::Archive& a, const testzip::Built&) { a.entries[1].localSignature = 0x04034b51; }, kNotZip},
        {"local header offset beyond the file",
         [](testzip::Archive& a, const testzip::Built& b) { a.entries[1].localHeaderOffset = b.bytes.size() + 100; },
         kEof},
        {"local header partly beyond the file",
         [](testzip::Archive& a, const testzip::Built& b) { a.entries[1].localHeaderOffset = b.bytes.size() - 29; },
         kEof},
        {"local header offset near 2^64 (ZIP64)",
         [](testzip::Archive& a, const testzip::Built&) {
             a.entries[1].localHeaderOffset = 0xFFFFFFFFFFFFFFFFull;
             a.entries[1].zip64Offset = true;
         },
         kEof},
        {"directory entry with method 12", [](testzip::Archive& a, const testzip::Built&) { a.entries[1].method = 12; },
         kUnsupportedMethod},
        {"method 14 on a file", [](testzip::Archive& a, const testzip::Built&) { a.entries[1].method = 14; },
         kUnsupportedMethod},
        {"method 9", [](testzip::Archive& a, const testzip::Built&) { a.entries[1].method = 9; }, kUnsupportedMethod},
        {"bad local header wins over the method",
         [](testzip::Archive& a, const testzip::Built&) {
             a.entries[1].method = 12;
             a.entries[1].localSignature = 0;
         },
         kNotZip},
    };
    for (const OpenEntryCase& c : cases) {
        testzip::Archive archive;
        archive.entries.push_back(testzip::file("before.txt", "before"));
        archive.entries.push_back(testzip::directory("dir/"));
        archive.entries.push_back(testzip::file("after.txt", "after"));
        c.change(archive, testzip::build(archive));
        ZipArchive opened = openOk(bytesFor(archive));
        ASSERT_EQ(opened.entries.size(), 3u) << c.what;
        EXPECT_EQ(readThrough(opened, 0).data, bytesOf("before")) << c.what;
        EXPECT_EQ(readThrough(opened, 1).openError, c.expected) << c.what;
        EXPECT_EQ(readThrough(opened, 2).data, bytesOf("after")) << c.what;
        EXPECT_FALSE(closeArchive(opened));
    }
}

TEST(ZipEntryData, DataRunningPastTheEndOfTheFile) {
    // The directory is intact but the last entry's sizes run past the end of the
    // file: the bytes that exist are delivered, then "unexpected EOF".
    for (const std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
        testzip::Archive archive;
        archive.entries.push_back(testzip::file("ok", "fine", method));
        testzip::Entry big = testzip::file("big", sampleContent(1000), method);
        big.compressedSize = 1u << 20;
        big.uncompressedSize = 1u << 20;
        archive.entries.push_back(big);
        const testzip::Built built = testzip::build(archive);
        const Outcome first = readOnly(built.bytes, 0);
        EXPECT_EQ(first.error, "");
        const Outcome outcome = readOnly(built.bytes, 1);
        EXPECT_EQ(outcome.error, kUnexpectedEof) << method;
        if (method == 0) {
            EXPECT_EQ(outcome.data.size(), built.bytes.size() - built.dataOffsets[1]);
            EXPECT_EQ(outcome.closeError, "");
        } else {
            EXPECT_TRUE(outcome.data == sampleContent(1000));
        }
    }
}

TEST(ZipEntryData, StoredEndComesWithTheLastBytesWhenTheFileEnds) {
    // A stored entry whose data would run past the end of the file and whose sizes
    // say so: the read that meets the end delivers its bytes with the outcome.
    testzip::Archive archive;
    testzip::Entry entry = testzip::file("s", "x");
    archive.entries.push_back(entry);
    const testzip::Built plain = testzip::build(archive);
    const std::uint64_t remaining = plain.bytes.size() - plain.dataOffsets[0];
    archive.entries[0].compressedSize = remaining + 100;
    archive.entries[0].uncompressedSize = remaining;
    archive.entries[0].crc32 = 0;
    const Bytes bytes = bytesFor(archive);
    ZipArchive opened = openOk(bytes);
    EntryReaderPtr reader;
    ASSERT_FALSE(openEntry(opened, 0, reader));
    Bytes buffer(static_cast<std::size_t>(remaining + 50));
    const ReadResult r = readEntry(*reader, buffer);
    EXPECT_EQ(r.count, remaining);
    EXPECT_EQ(r.status, ReadStatus::End);
    EXPECT_FALSE(closeEntry(*reader));
    EXPECT_FALSE(closeArchive(opened));
}

TEST(ZipEntryData, AFailedCheckIsRepeatedByEveryLaterRead) {
    testzip::Archive archive;
    testzip::Entry bad = testzip::file("bad", "content");
    bad.crc32 = 1;
    archive.entries.push_back(bad);
    testzip::Entry corrupt = testzip::file("corrupt", "x", 8);
    corrupt.compressed = Bytes{0x07};
    archive.entries.push_back(corrupt);
    ZipArchive opened = openOk(bytesFor(archive));
    for (std::size_t index : {std::size_t{0}, std::size_t{1}}) {
        EntryReaderPtr reader;
        ASSERT_FALSE(openEntry(opened, index, reader));
        Bytes buffer(100);
        ReadResult first = readEntry(*reader, buffer);
        if (first.status == ReadStatus::More) first = readEntry(*reader, buffer);  // stored: the next read ends
        ASSERT_EQ(first.status, ReadStatus::Failed);
        for (int i = 0; i < 3; ++i) {
            const ReadResult again = readEntry(*reader, buffer);
            EXPECT_EQ(again.status, ReadStatus::Failed);
            EXPECT_EQ(again.count, 0u);
            EXPECT_EQ(again.error.message, first.error.message);
        }
        // Closing repeats a damaged stream, not a failed check of stored data.
        EXPECT_EQ(closeEntry(*reader).message, index == 1 ? first.error.message : "");
        EXPECT_EQ(closeEntry(*reader).message, index == 1 ? first.error.message : "");
    }
    EXPECT_FALSE(closeArchive(opened));
}

TEST(ZipEntryData, ReadersOfDifferentEntriesAreIndependent) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("a", sampleContent(100'000, 1), 8));
    archive.entries.push_back(testzip::file("b", sampleContent(100'000, 2)));
    ZipArchive opened = openOk(bytesFor(archive));
    EntryReaderPtr a, b;
    ASSERT_FALSE(openEntry(opened, 0, a));
    ASSERT_FALSE(openEntry(opened, 1, b));
    Bytes gotA, gotB, buffer(1000);
    bool endA = false, endB = false;
    while (!endA || !endB) {
        if (!endA) {
            const ReadResult r = readEntry(*a, buffer);
            gotA.insert(gotA.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.count));
            ASSERT_NE(r.status, ReadStatus::Failed);
            endA = r.status == ReadStatus::End;
        }
        if (!endB) {
            const ReadResult r = readEntry(*b, buffer);
            gotB.insert(gotB.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.count));
            ASSERT_NE(r.status, ReadStatus::Failed);
            endB = r.status == ReadStatus::End;
        }
    }
    EXPECT_TRUE(gotA == sampleContent(100'000, 1));
    EXPECT_TRUE(gotB == sampleContent(100'000, 2));
    EXPECT_FALSE(closeArchive(opened));
}

// One reader used for entry after entry keeps its decoder; each entry must still read
// exactly as through a new reader, whatever the entry before left behind: a full window
// and dynamic tables, a damaged or cut stream, a failed check, a failed open.
TEST(ZipEntryData, AReaderUsedAgainReadsEachEntryAsANewOne) {
    testzip::Archive archive;
    auto add = [&](testzip::Entry entry) { archive.entries.push_back(std::move(entry)); };
    add(testzip::file("dir/big-deflated.bin", sampleContent(200'000, 3), 8));
    testzip::Entry reachesBack = testzip::file("reaches-back", "abc", 8);
    // A fixed block whose first symbol is a match at distance 1: before any output of
    // this stream, however much the entry before produced.
    reachesBack.compressed = Bytes{0x03, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    add(reachesBack);
    add(testzip::file("dir/small-deflated.txt", "hello, hello, hello", 8));
    testzip::Entry corrupt = testzip::file("corrupt", "x", 8);
    corrupt.compressed = Bytes{0x07};
    add(corrupt);
    add(testzip::file("stored.bin", sampleContent(5'000, 4)));
    testzip::Entry badCrc = testzip::file("bad-crc", sampleContent(70'000, 5), 8);
    badCrc.crc32 = 1;
    add(badCrc);
    testzip::Entry cut = testzip::file("cut", sampleContent(10'000, 6), 8);
    cut.compressed = testzip::rawDeflate(cut.content);
    cut.compressed->resize(cut.compressed->size() / 2);
    add(cut);
    add(testzip::file("empty", "", 8));
    testzip::Entry unsupported = testzip::file("unsupported", "data", 12);
    add(unsupported);
    testzip::Entry tooLong = testzip::file("too-long", sampleContent(40'000, 7), 8);
    tooLong.uncompressedSize = 30'000;
    add(tooLong);
    add(testzip::file("fixed", sampleContent(50'000, 8), 8));
    archive.entries.back().strategy = Z_FIXED;
    add(testzip::file("again/big-deflated.bin", sampleContent(200'000, 9), 8));
    ZipArchive opened = openOk(bytesFor(archive));

    EXPECT_EQ(readThrough(opened, 1).error, "flate: corrupt input before offset 2");
    for (const std::size_t chunk : {std::size_t{4096}, std::size_t{1}, std::size_t{100'000}}) {
        EntryReaderPtr reader;
        for (std::size_t index = 0; index < archive.entries.size(); ++index) {
            SCOPED_TRACE(testing::Message() << archive.entries[index].name << " chunk " << chunk);
            const Outcome fresh = readThrough(opened, index, chunk);
            const Outcome reused = readThrough(opened, index, reader, chunk);
            EXPECT_EQ(reused.openError, fresh.openError);
            EXPECT_TRUE(reused.data == fresh.data);
            EXPECT_EQ(reused.error, fresh.error);
            EXPECT_EQ(reused.closeError, fresh.closeError);
            EXPECT_EQ(reused.counts, fresh.counts);
            EXPECT_EQ(reader == nullptr, !fresh.openError.empty());  // a failed open leaves no reader
        }
    }
    EXPECT_FALSE(closeArchive(opened));
}

// ---------------------------------------------------------------------------
// The package file's own failures

// A package file over bytes whose reads touching the byte at `failAt` fail; it
// counts its closes, which fail too.
struct FailingFile {
    Bytes bytes;
    std::uint64_t failAt;
    int closes = 0;

    PackageFile make() {
        PackageFile file;
        file.path = "C:\\pkg.zip";
        file.size = bytes.size();
        file.readAt = [this](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
            got = 0;
            if (offset <= failAt && failAt - offset < into.size()) {
                return Error("read C:\\pkg.zip: The device is not ready.");
            }
            got = std::min<std::size_t>(into.size(), bytes.size() - static_cast<std::size_t>(offset));
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), got, into.begin());
            return Error();
        };
        file.close = [this] {
            ++closes;
            return Error("close failed");
        };
        return file;
    }
};

TEST(ZipPackageFile, ReadFailuresArePassedOnUnchanged) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("a", sampleContent(200'000), 8));
    archive.entries.push_back(testzip::file("b", sampleContent(200'000)));
    const testzip::Built built = testzip::build(archive);
    const std::string message = "read C:\\pkg.zip: The device is not ready.";

    // While opening: the file is closed and the read failure, not the close, returned.
    FailingFile broken{built.bytes, built.directoryOffset + 10};
    ZipArchive opened;
    EXPECT_EQ(openArchive(broken.make(), opened).message, message);
    EXPECT_EQ(broken.closes, 1);

    // While reading entries: stored and deflated, repeated; closing repeats only the
    // deflate stream's failure.
    for (const std::size_t index : {std::size_t{0}, std::size_t{1}}) {
        FailingFile file{built.bytes, (built.dataOffsets[index] + built.dataEnds[index]) / 2};
        ASSERT_FALSE(openArchive(file.make(), opened));
        const Outcome outcome = readThrough(opened, index);
        EXPECT_EQ(outcome.error, message);
        EXPECT_EQ(outcome.closeError, index == 0 ? message : "");
        EXPECT_EQ(closeArchive(opened).message, "close failed");
        EXPECT_EQ(file.closes, 1);
    }
}

// The reader reads ahead; bytes it reaches only by reading ahead do not fail the entries
// before them, and a reader used again does not serve one archive's bytes for another.
TEST(ZipPackageFile, ReadingAheadChangesNoOutcome) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("a", "stored, small"));
    archive.entries.push_back(testzip::file("b", sampleContent(3'000, 1), 8));
    archive.entries.push_back(testzip::file("c", sampleContent(30'000, 2), 8));
    const testzip::Built built = testzip::build(archive);
    const std::string message = "read C:\\pkg.zip: The device is not ready.";

    // Far enough from the end that opening the archive does not read it.
    FailingFile file{built.bytes, built.dataOffsets[2] + 100};
    ZipArchive opened;
    ASSERT_FALSE(openArchive(file.make(), opened));
    EntryReaderPtr reader;
    EXPECT_TRUE(readThrough(opened, 0, reader).data == bytesOf("stored, small"));
    EXPECT_TRUE(readThrough(opened, 1, reader).data == sampleContent(3'000, 1));
    EXPECT_EQ(readThrough(opened, 2, reader).error, message);
    (void)closeArchive(opened);

    testzip::Archive other = archive;
    other.entries[0] = testzip::file("a", "STORED, SMALL");
    other.entries[1] = testzip::file("b", sampleContent(3'000, 3), 8);
    for (const testzip::Archive* next : {&other, &archive}) {
        ASSERT_FALSE(openArchive(memoryPackageFile("pkg.zip", bytesFor(*next)), opened));
        EXPECT_TRUE(readThrough(opened, 0, reader).data == next->entries[0].content);
        EXPECT_TRUE(readThrough(opened, 1, reader).data == next->entries[1].content);
        EXPECT_FALSE(closeArchive(opened));
    }
}

// ---------------------------------------------------------------------------
// Archives written by different tools

Bytes readFixture(const std::string& name) {
    std::ifstream in(std::string(BM_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ZipFixtures, ArchivesFromDifferentToolsReadIdentically) {
    const char* fixtures[] = {
        "tree-python-deflate.zip", "tree-python-stored.zip", "tree-zip.zip", "tree-zip-stream.zip", "tree-7z.zip",
        "tree-bsdtar.zip",         "tree-zip64.zip"};
    std::map<std::string, Bytes> reference;
    for (const char* name : fixtures) {
        ZipArchive opened = openOk(readFixture(name));
        std::map<std::string, Bytes> files;
        for (std::size_t i = 0; i < opened.entries.size(); ++i) {
            const ZipEntry& entry = opened.entries[i];
            const Outcome outcome = readThrough(opened, i, 1000);
            EXPECT_EQ(outcome.openError, "") << name << " " << entry.name;
            EXPECT_EQ(outcome.error, "") << name << " " << entry.name;
            if (entry.mode & kModeDirectory) {
                EXPECT_TRUE(outcome.data.empty());
                continue;
            }
            EXPECT_EQ(entry.mode & 0777, 0644u) << name << " " << entry.name;
            files[entry.name] = outcome.data;
        }
        EXPECT_FALSE(closeArchive(opened));
        EXPECT_GE(files.size(), 4u) << name;
        if (reference.empty()) {
            reference = files;
        } else {
            EXPECT_TRUE(files == reference) << name << " differs from " << fixtures[0];
        }
    }
}

}  // namespace
}  // namespace bm
