// The package's directory, read when it is opened: the end record and the ZIP64 one, the
// central headers and what they give (sizes, names, the mode word), the local headers,
// the refusal of data that two entries share, and the evidence gathered for the checker.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/zip/zip_layout.h"
#include "core/zip/zip_reader.h"
#include "core/zip/zip_reader_messages.h"
#include "zip_builder.h"
#include "zip_reading.h"

namespace bm::ziptest {
namespace {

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
        // The header after the last one is read whole (its fixed part, 46 bytes) before
        // its signature is looked at: behind a short end record that read is cut short
        // by the end of the file; behind an end record with a comment as long as the
        // rest of a header (24 bytes) it finds no signature.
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
        {"count larger, end record with a comment as long as the rest of a header",
         [&] {
             testzip::Archive archive = valid();
             archive.recordCount = 3;
             archive.comment.assign(kCentralHeaderSize - kEndRecordSize, 'c');
             return bytesFor(archive);
         },
         kNotZip},
        {"count smaller, end record with a comment a byte shorter than the rest of a header",
         [&] {
             testzip::Archive archive = valid();
             archive.recordCount = 1;
             archive.comment.assign(kCentralHeaderSize - kEndRecordSize - 1, 'c');
             return bytesFor(archive);
         },
         kUnexpectedEof},
        {"last header's fixed part cut short by the end of the file",
         [&] {
             return withCutHeader(valid(), kEndRecordSize, Bytes{0x50, 0x4B, 0x01, 0x02, 0, 0, 0, 0, 0, 0});
         },
         kUnexpectedEof},
        {"last header's name cut short by the end of the file",
         [&] {
             Bytes header{0x50, 0x4B, 0x01, 0x02};
             header.resize(kCentralHeaderSize, 0);
             header[28] = 40;  // name length
             header.insert(header.end(), {'a', 'b', 'c'});
             return withCutHeader(valid(), kEndRecordSize, header);
         },
         kUnexpectedEof},
        {"walk reaches the end of the file exactly between headers",
         [&] {
             return withCutHeader(valid(), kEndRecordSize + 4, Bytes{1, 2, 3, 4});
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
        {"bytes appended so the end record begins a byte before the last search block",
         [&] {
             testzip::Archive archive = valid();
             archive.suffix.assign(kEndSearchBlocks[1] + 1 - kEndRecordSize, 0);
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
        {"appended bytes: end record begins exactly at the start of the last search block",
         [](testzip::Archive& a) { a.suffix.assign(kEndSearchBlocks[1] - kEndRecordSize, 0); }},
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
    Bytes cut = withCutHeader(archive, kEndRecordSize, Bytes{0x50, 0x4B, 0x01, 0x02, 0});
    cut[cut.size() - 5 - kEndRecordSize + 10] = 1;  // the end record's count back to the one header
    ZipArchive opened = openOk(cut);
    EXPECT_EQ(opened.entries.size(), 1u);
    EXPECT_FALSE(closeArchive(opened));

    // An end record that asks for ZIP64 values but starts less than a ZIP64 locator's 20
    // bytes into the file has no locator before it: its own values stand.
    Bytes early = bytesOf("0123456789");
    ASSERT_LT(early.size(), kZip64LocatorSize);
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
    const std::size_t atFirstBlock = kEndSearchBlocks[0] - kEndRecordSize;
    for (const std::size_t commentLength :
         {std::size_t{0}, atFirstBlock, atFirstBlock + 1, std::size_t{40'000}, std::size_t{65'535}}) {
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

}  // namespace
}  // namespace bm::ziptest
