// What the reader asks of the package file, and when: headers and small data taken
// together in one read, large data in large pieces, the file's own failures passed on
// unchanged, and reading ahead changing no outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/zip/zip_layout.h"
#include "core/zip/zip_reader.h"
#include "zip_builder.h"
#include "zip_reading.h"

namespace bm::ziptest {
namespace {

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
    ASSERT_LE(header[2] + kLocalHeaderSize - header[0], kReadWindow);  // a, b and c within one window
    ASSERT_GT(header[3] + kLocalHeaderSize - header[2], kReadWindow);  // d past c's data

    std::vector<Read> reads;
    ZipArchive opened;
    ASSERT_FALSE(openArchive(recordingReads(built.bytes, reads), opened));
    // The end record and the directory lie elsewhere: their reads start at no header.
    std::erase_if(
        reads, [&](const Read& read) { return std::find(header.begin(), header.end(), read.first) == header.end(); });
    const std::vector<Read> expected = {
        {header[0], header[2] + kLocalHeaderSize - header[0]},
        {header[3], header[4] + kLocalHeaderSize - header[3]},
    };
    EXPECT_EQ(reads, expected);
    for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(opened.entries[i].dataOffset, built.dataOffsets[i]) << i;
}

// A deflate entry's data are read 256 KiB at a time (or to the package's end), and
// opening an entry reads no more than 64 KiB past small data: a package whose entries are
// listed in another order than their data's (every open then misses what was read
// before) costs that much an entry.
TEST(ZipEntryData, ReadsLargeDataInLargePiecesAndLittlePastSmallData) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::file("small", "tiny"));
    archive.entries.push_back(testzip::file("large", sampleContent(2'000'000), 8));
    const testzip::Built built = testzip::build(archive);
    const std::uint64_t largeStart = built.dataOffsets[1];
    const std::uint64_t largeEnd = built.dataEnds[1];
    ASSERT_GT(largeEnd - largeStart, 2 * kEntryReadWindow);

    std::vector<Read> reads;
    ZipArchive opened;
    ASSERT_FALSE(openArchive(recordingReads(built.bytes, reads), opened));
    reads.clear();
    EntryReaderPtr reader;
    const Outcome large = readThrough(opened, 1, reader, kEntryReadWindow / 2);
    EXPECT_EQ(large.error, "");
    EXPECT_TRUE(large.data == sampleContent(2'000'000));
    std::size_t largeReads = 0;
    for (const auto& [offset, size] : reads) {
        if (offset < largeStart || offset >= largeEnd) continue;
        ++largeReads;
        if (offset + size < built.bytes.size()) {
            EXPECT_EQ(size, kEntryReadWindow) << "at " << offset;
        }
    }
    EXPECT_EQ(largeReads, (largeEnd - largeStart + kEntryReadWindow - 1) / kEntryReadWindow);

    reads.clear();
    const Outcome small = readThrough(opened, 0, reader);
    EXPECT_TRUE(small.data == bytesOf("tiny"));
    EXPECT_EQ(reads, (std::vector<Read>{{built.dataOffsets[0], kReadWindow}}));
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

}  // namespace
}  // namespace bm::ziptest
