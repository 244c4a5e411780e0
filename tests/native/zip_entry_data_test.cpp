// An entry's data: stored and deflated data through buffers of any size, the end and its
// checks (sizes, data descriptors, CRC-32), damaged and cut streams, the local header
// and the method checked when the entry is opened, and a reader used again.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/zip/zip_layout.h"
#include "core/zip/zip_reader.h"
#include "core/zip/zip_reader_messages.h"
#include "zip_builder.h"
#include "zip_reading.h"

namespace bm::ziptest {
namespace {

// Keeps one archive open and opens its entries again for each buffer size, so the same six entries
// are read in pieces from one byte up to 1 MiB. How the data are cut into reads must not change
// the bytes, the end or the result of closing.
TEST(ZipEntryData, DeliversStoredAndDeflatedDataThroughAnyBuffer) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("stored.bin", sampleContent(200'000, 7)));
    archive.entries.push_back(testzip::file("deflated.bin", sampleContent(200'000, 9), 8));
    archive.entries.push_back(testzip::file("empty-stored", ""));
    archive.entries.push_back(testzip::file("empty-deflated", "", 8));
    testzip::Entry fixed = testzip::file("fixed.bin", sampleContent(20'000, 3), 8);
    // Z_FIXED makes zlib write fixed Huffman codes only, so this entry takes the decoder through
    // its built-in tables instead of tables sent in the stream.
    fixed.strategy = Z_FIXED;
    archive.entries.push_back(fixed);
    // A stored deflate block holds at most 65,535 bytes, so 100,000 bytes need at least two and
    // the reader has to cross a block boundary.
    testzip::Entry level0 = testzip::file("level0.bin", sampleContent(100'000, 4), 8);
    level0.level = 0;  // stored deflate blocks
    archive.entries.push_back(level0);
    ZipArchive opened = openOk(bytesFor(archive));
    ASSERT_EQ(opened.entries.size(), archive.entries.size());
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1 << 20}}) {
        for (std::size_t i = 0; i < archive.entries.size(); ++i) {
            // With one-byte reads this leaves the two empty entries and the 20,000-byte one; the
            // entries of 100,000 and 200,000 bytes are read with the larger buffers only.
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
    // The buffer holds exactly the ten bytes of the entry, yet the status is More: for stored data
    // the end and its checks come with the next read. A caller must therefore not take More as a
    // promise of further bytes, and has to read once more to learn the outcome.
    ReadResult r = readEntry(*reader, buffer);
    EXPECT_EQ(r.count, 10u);
    EXPECT_EQ(r.status, ReadStatus::More);
    r = readEntry(*reader, buffer);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.status, ReadStatus::End);
    // End is lasting: reading again after it is allowed and gives End again.
    r = readEntry(*reader, buffer);
    EXPECT_EQ(r.status, ReadStatus::End);
    EXPECT_FALSE(closeEntry(*reader));
    EXPECT_FALSE(closeArchive(opened));
}

// The counterpart of the stored case above: a deflate stream marks its own final block, so a read
// that takes the last byte can already report End. A caller that knows the size needs just one
// read, for example 9 bytes into a 9-byte buffer give count 9 and End together.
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
        // For size 0 this looks at the second read, made with the one-byte buffer, which must give
        // no bytes and End.
        EXPECT_EQ(r.count, size);
        EXPECT_EQ(r.status, ReadStatus::End) << size;
        EXPECT_TRUE(buffer == sampleContent(size));
        EXPECT_FALSE(closeEntry(*reader));
        EXPECT_FALSE(closeArchive(opened));
    }
}

// One row of the table below. The entry comes from a function, so each row starts from a fresh
// stored or deflated entry and changes only the fields it is about.
struct DataCase {
    const char* what;
    std::function<testzip::Entry()> entry;
    std::string expected;            // the read failure, "" for End
    std::string expectedClose = "";  // closeEntry's result
    // The bytes that must have arrived before the outcome. When unset, a row that expects End is
    // compared with the whole content, and a row that expects a failure leaves the data
    // uncompared.
    std::optional<Bytes> delivered = std::nullopt;
};

// Each row is read with a small and a large buffer, and the failure of the read is kept apart from
// the result of closing. In these rows closing fails only when the deflate stream itself is broken
// or cut; a wrong size or checksum shows up in the read alone.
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
             // All the text is still delivered, because the checksum can only be judged after the
             // last byte. Callers that write data out as they arrive must be ready to discard
             // them.
             e.crc32 = crc ^ 1;
             return e;
         },
         kChecksum, "", text},
        {"deflated, CRC differs",
         [&] {
             auto e = deflated();
             // This flips the highest bit where the stored row flips the lowest, so a comparison
             // that dropped either end of the 32 bits would be noticed.
             e.crc32 = crc ^ 0x80000000u;
             return e;
         },
         kChecksum, "", text},
        {"CRC field 0 without descriptor: no check",
         [&] {
             auto e = deflated();
             // Without a descriptor a CRC field of 0 counts as not given, and the data are
             // accepted unchecked. A row further down shows that a descriptor changes this.
             e.crc32 = 0;
             return e;
         },
         ""},
        {"stored, uncompressed size larger than the data",
         [&] {
             auto e = stored();
             // The data run out one byte before the promised size, so the whole text arrives and
             // then the read fails instead of ending.
             e.uncompressedSize = text.size() + 1;
             return e;
         },
         kUnexpectedEof, "", text},
        {"stored, compressed size larger: the excess is not delivered",
         [&] {
             auto e = stored();
             // The uncompressed size caps what is delivered: ten bytes come out, and the mismatch
             // with the longer stored data is then reported as an early end.
             e.uncompressedSize = 10;
             return e;
         },
         kUnexpectedEof, "", Bytes(text.begin(), text.begin() + 10)},
        {"stored, compressed size smaller",
         [&] {
             auto e = stored();
             // Here the compressed size is the limit: only ten bytes belong to the entry, fewer
             // than the uncompressed size asks for.
             e.compressedSize = 10;
             return e;
         },
         kUnexpectedEof, "", Bytes(text.begin(), text.begin() + 10)},
        {"deflated, stream decodes to more: the excess is not delivered",
         [&] {
             auto e = deflated();
             // The decoder could produce the whole text, but the caller gets five bytes and a
             // failure, so a stream cannot yield more than the directory announced.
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
             // Half of the compressed bytes cannot reach the final block, so the decoder itself
             // runs dry and closing repeats the failure. The delivered data are left open, as they
             // depend on how far the decoder got.
             e.compressedSize = testzip::rawDeflate(e.content).size() / 2;
             return e;
         },
         kUnexpectedEof, kUnexpectedEof},
        {"deflated, bytes after the final block are ignored",
         [&] {
             auto e = deflated();
             Bytes data = testzip::rawDeflate(text);
             // The decoder stops at its final block, so the five extra bytes are neither decoded
             // nor reported.
             data.insert(data.end(), {1, 2, 3, 4, 5});
             e.compressed = data;
             return e;
         },
         ""},
        {"deflated, block type 3",
         [&] {
             auto e = deflated();
             // In the first byte the lowest bit marks the final block and the next two bits, both
             // set, give type 3, which deflate reserves. The damage is known after one byte, hence
             // the offset 1, and nothing is delivered.
             e.compressed = Bytes{0x07, 0x00, 0x00};
             return e;
         },
         corruptInputBefore(1), corruptInputBefore(1), Bytes{}},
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
             // Each size then takes 8 bytes instead of 4. The entry still ends well because only
             // the CRC, which comes before the sizes, is compared.
             e.descriptorZip64Sizes = true;
             return e;
         },
         ""},
        {"descriptor CRC differs from the directory",
         [&] {
             auto e = deflated();
             e.flags = testzip::kFlagDescriptor;
             e.descriptor = testzip::Descriptor::WithSignature;
             // The data match the directory here, so the failure can only come from comparing the
             // descriptor with the directory.
             e.descriptorCrc = crc + 1;
             return e;
         },
         kChecksum, "", text},
        {"descriptor and directory agree, data differ",
         [&] {
             auto e = stored();
             e.flags = testzip::kFlagDescriptor;
             e.descriptor = testzip::Descriptor::WithoutSignature;
             // Both records hold the same wrong value, so comparing them with each other finds
             // nothing; the checksum computed over the data has to be compared as well.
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
             // With a descriptor 0 is a value like any other. Descriptor and directory agree on 0,
             // but the data do not have that checksum, so the read fails where the row without a
             // descriptor passed.
             e.crc32 = 0;
             e.descriptorCrc = 0;
             return e;
         },
         kChecksum},
        {"flag bit 3 without a descriptor: the directory header is read as one",
         [&] {
             auto e = stored();
             // The flag alone makes the reader expect a descriptor. The bytes that follow the data
             // are taken for one, and what stands in the place of the CRC does not match.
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
             // Two things are wrong at once, the size and the descriptor's CRC. Getting the early
             // end and not the checksum failure fixes the order of the checks.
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
             // Method, CRC and sizes are taken from the directory, so wrong values here do no
             // harm. The lengths of the local name and extra field do count: the data start after
             // them, and a reader using the directory's lengths would begin at the wrong byte.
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
        // A second entry puts more archive bytes behind the data, so reading past the entry would
        // meet a real record and not the directory.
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
        // The length is followed by its 16-bit complement, which a decoder checks: 34,465 is
        // followed by 31,070, and the two add up to 65,535.
        testzip::put16(stream, ~length & 0xFFFF);
        stream.insert(stream.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    // Stored blocks end on a byte boundary, so the tail starts with a fresh block header. Empty
    // data give no block at all, just the tail.
    stream.insert(stream.end(), tail.begin(), tail.end());
    return stream;
}

TEST(ZipEntryData, DamageFarIntoTheStreamCountsEveryCompressedByte) {
    // Stored blocks (1 + 4 bytes of header and up to 65,535 bytes each), then a final
    // block of type 3: the damage is found on its first byte, after every byte before it
    // was taken. 100,000 bytes are two blocks (1 + 4 + 65,535 and 1 + 4 + 34,465 bytes),
    // 100,011 bytes taken, well into the stream; with a window more the damage lies past
    // the first window of compressed input.
    for (const std::size_t size : {std::size_t{100'000}, kEntryReadWindow + 100'000}) {
        const Bytes data = sampleContent(size);
        // Rounds up to whole blocks: (100,000 + 65,534) / 65,535 is 2. The expected offset adds
        // five header bytes for each block and one for the damaged byte, here 100,011.
        const std::size_t blocks = (size + 65'534) / 65'535;
        struct StreamCase {
            Bytes tail;
            std::string expected;
        };
        const StreamCase cases[] = {
            {Bytes{0x07}, corruptInputBefore(size + 5 * blocks + 1)},
            {Bytes{}, kUnexpectedEof},
        };
        for (const StreamCase& c : cases) {
            testzip::Entry entry = testzip::file("far.bin", data, 8);
            entry.compressed = storedBlocks(data, c.tail);
            // One byte more than the blocks hold, so the reader still expects output after the
            // last block and has to go on into the tail.
            entry.uncompressedSize = data.size() + 1;
            for (const std::size_t chunk : {std::size_t{999}, std::size_t{1 << 20}}) {
                const Outcome outcome = readOnly(bytesFor(oneEntry(entry)), 0, chunk);
                EXPECT_EQ(outcome.error, c.expected) << size << " chunk " << chunk;
                EXPECT_EQ(outcome.closeError, c.expected) << size << " chunk " << chunk;
                EXPECT_TRUE(outcome.data == data) << size << " chunk " << chunk;
            }
        }
    }
}

TEST(ZipEntryData, DescriptorCutShortByTheEndOfTheFile) {
    // The entry's data sit inside the archive comment, so the file can end right
    // after them while the end record stays intact.
    for (const bool withSignature : {true, false}) {
        // Tries each possible cut, from no descriptor byte at all to the full 16 bytes of the
        // signed form.
        for (std::size_t descriptorBytes = 0; descriptorBytes <= 16; ++descriptorBytes) {
            const Bytes data = bytesOf("payload");
            Bytes local;
            testzip::put32(local, testzip::kLocalSignature);
            // The fields up to offset 26 stay zero, since opening does not compare them with the
            // directory. The name length of 1 and extra length of 0 that follow are needed to find
            // the data.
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
            // The unsigned form has only 12 bytes, so cuts of 13 to 16 do not exist for it.
            if (descriptorBytes > descriptor.size()) continue;
            local.insert(local.end(), descriptor.begin(),
                         descriptor.begin() + static_cast<std::ptrdiff_t>(descriptorBytes));

            testzip::Archive archive;
            testzip::Entry entry = testzip::file("p", data);
            entry.flags = testzip::kFlagDescriptor;
            archive.entries.push_back(entry);
            const testzip::Built plain = testzip::build(archive);
            // The first build shows where the end record lies; the comment starts right behind its
            // fixed part. This relies on the second build keeping the end record in place, so only
            // the offset and the comment may change between the two.
            archive.entries[0].localHeaderOffset = plain.endRecordOffset + kEndRecordSize;
            archive.comment.assign(local.begin(), local.end());
            const Outcome outcome = readOnly(bytesFor(archive));
            // The signature decides how much must be present: 12 bytes are enough for the unsigned
            // form but still four short when the first four are the signature.
            const std::size_t needed = withSignature ? 16 : 12;
            EXPECT_EQ(outcome.error, descriptorBytes >= needed ? "" : kUnexpectedEof)
                << (withSignature ? "signed, " : "unsigned, ") << descriptorBytes << " bytes";
        }
    }
}

TEST(ZipEntryData, OpeningChecksTheLocalHeaderThenTheMethod) {
    struct OpenEntryCase {
        const char* what;
        // Gets an unchanged build of the archive as well, so a case can place its offset relative
        // to the real file length.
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
         [](testzip::Archive& a, const testzip::Built& b) {
             // Leaves 29 of the header's 30 bytes inside the file, the closest miss there is.
             a.entries[1].localHeaderOffset = b.bytes.size() - (kLocalHeaderSize - 1);
         },
         kEof},
        {"local header offset near 2^64 (ZIP64)",
         [](testzip::Archive& a, const testzip::Built&) {
             // Adding the header size to this offset wraps around in 64 bits: 2^64 - 1 plus 30
             // gives 29, which lies inside the file. The bounds check must hold without such a
             // sum.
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
        // The entries on both sides of the changed one must read normally, so a failed open harms
        // neither the archive nor its other entries.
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
            // Stored data have no end mark of their own, so everything from the data start to the
            // end of the file is delivered, directory and end record included. A deflated entry
            // stops at its final block after 1,000 bytes and then falls short of the announced
            // size.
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
    // The compressed size reaches 100 bytes past the file, while the uncompressed size is exactly
    // what the file can give. The CRC is set to 0 to turn its check off, because the data now
    // include the directory that holds that field.
    archive.entries[0].compressedSize = remaining + 100;
    archive.entries[0].uncompressedSize = remaining;
    archive.entries[0].crc32 = 0;
    const Bytes bytes = bytesFor(archive);
    ZipArchive opened = openOk(bytes);
    EntryReaderPtr reader;
    ASSERT_FALSE(openEntry(opened, 0, reader));
    // Larger than what is left but smaller than the compressed size, so this one read asks for
    // bytes beyond the file and meets its end.
    Bytes buffer(static_cast<std::size_t>(remaining + 50));
    const ReadResult r = readEntry(*reader, buffer);
    EXPECT_EQ(r.count, remaining);
    // The count equals the uncompressed size, so meeting the end of the file is a normal End, and
    // it comes with the bytes instead of with a further read.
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
            // A failure is kept by the reader: later reads give no bytes and the same message, so
            // a caller that reads on cannot mistake the entry for a good one.
            const ReadResult again = readEntry(*reader, buffer);
            EXPECT_EQ(again.status, ReadStatus::Failed);
            EXPECT_EQ(again.count, 0u);
            EXPECT_EQ(again.error.message, first.error.message);
        }
        // Closing repeats a damaged stream, not a failed check of stored data.
        EXPECT_EQ(closeEntry(*reader).message, index == 1 ? first.error.message : "");
        // Closing a second time is allowed and gives the same answer as the first.
        EXPECT_EQ(closeEntry(*reader).message, index == 1 ? first.error.message : "");
    }
    EXPECT_FALSE(closeArchive(opened));
}

// Reads two entries of one archive in turns, a deflated and a stored one, so each reader must keep
// its own position and decoder state. Sharing a file position between them would mix up the data.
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
            // The bytes are copied before the status is looked at, since End can come with data,
            // and before the other reader overwrites the shared buffer.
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
    // The stream itself is halved here, so the decoder runs out of input in the middle and leaves
    // an unfinished state for the next entry to clear.
    cut.compressed->resize(cut.compressed->size() / 2);
    add(cut);
    add(testzip::file("empty", "", 8));
    testzip::Entry unsupported = testzip::file("unsupported", "data", 12);
    add(unsupported);
    testzip::Entry tooLong = testzip::file("too-long", sampleContent(40'000, 7), 8);
    tooLong.uncompressedSize = 30'000;
    add(tooLong);
    add(testzip::file("fixed", sampleContent(50'000, 8), 8));
    // The entry was moved into the list by then, so the strategy is set on the stored one. It
    // follows entries with other code tables, which must not be used for its fixed codes.
    archive.entries.back().strategy = Z_FIXED;
    add(testzip::file("again/big-deflated.bin", sampleContent(200'000, 9), 8));
    ZipArchive opened = openOk(bytesFor(archive));

    // Pins the expected failure itself, as the loop below only compares two readers. Three header
    // bits, a 7-bit length code and a 5-bit distance code make 15 bits, so the bad distance is
    // known within the second byte.
    EXPECT_EQ(readThrough(opened, 1).error, corruptInputBefore(2));
    for (const std::size_t chunk : {std::size_t{4096}, std::size_t{1}, std::size_t{100'000}}) {
        // Lives for one whole pass over the entries, so each entry meets what the one before it
        // left behind; the next buffer size starts again without a reader.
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

}  // namespace
}  // namespace bm::ziptest
