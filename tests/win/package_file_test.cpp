// The package file on a real file system: opening, sizes, positional reads, sharing,
// and the messages of its failures.
#include "win32/unzip/package_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/zip/zip_reader_messages.h"
#include "harness.h"
#include "win32/system/error_text.h"
#include "win32/system/handle.h"
#include "win32/system/wide_path.h"

namespace bm {
namespace {

using test::writeFile;

std::string openFailure(const std::string& path) {
    PackageFile file;
    const Error error = openPackageFile(path, file);
    if (!error) (void)file.close();
    return error.message;
}

TEST(PackageFile, ReadsAtExplicitOffsets) {
    test::TempDirectory dir;
    const std::wstring path = dir / L"package.bin";
    writeFile(path, "0123456789abcdef");
    PackageFile file;
    ASSERT_FALSE(openPackageFile(fromWide(path), file));
    EXPECT_EQ(file.size, 16u);
    EXPECT_EQ(file.path, fromWide(path));

    struct ReadCase {
        std::uint64_t offset;
        std::size_t length;
        std::string expected;
    };
    const ReadCase cases[] = {
        {10, 4, "abcd"}, {0, 3, "012"}, {12, 10, "cdef"}, {16, 4, ""}, {1000, 4, ""}, {0x100000000ull, 4, ""},
    };
    for (const ReadCase& c : cases) {  // out of order on purpose: no shared file position
        std::vector<std::uint8_t> buffer(c.length);
        std::size_t got = 99;
        EXPECT_FALSE(file.readAt(c.offset, buffer, got)) << c.offset;
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)), c.expected)
            << c.offset;
    }

    // The package is shared for writing: a writer can open it meanwhile, and later
    // reads see what it wrote (nothing is cached).
    {
        FileHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer.valid()) << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(writer.get(), "AB", 2, &written, nullptr));
    }
    std::vector<std::uint8_t> buffer(4);
    std::size_t got = 0;
    EXPECT_FALSE(file.readAt(0, buffer, got));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "AB23");

    EXPECT_FALSE(file.close());
    EXPECT_FALSE(file.close());  // a second close does nothing
}

TEST(PackageFile, OpenFailuresNameThePathAndTheSystemMessage) {
    test::TempDirectory dir;
    const std::string missing = fromWide(dir / L"missing.zip");
    const std::string missingDir = fromWide(dir / L"no-such-dir\\update.zip");
    EXPECT_EQ(openFailure(missing), "open " + missing + ": " + systemMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(openFailure(missingDir), "open " + missingDir + ": " + systemMessage(ERROR_PATH_NOT_FOUND));

    // Held by another opener without sharing: the sharing violation.
    const std::wstring locked = dir / L"locked.zip";
    writeFile(locked, "x");
    {
        FileHandle holder(CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder.valid());
        EXPECT_EQ(openFailure(fromWide(locked)),
                  "open " + fromWide(locked) + ": " + systemMessage(ERROR_SHARING_VIOLATION));
    }
    // Held by a writer that shares reading and writing: opens.
    FileHandle writer(CreateFileW(locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(openFailure(fromWide(locked)), "");
}

TEST(PackageFile, ADirectoryIsNotAValidArchive) {
    test::TempDirectory dir;
    ZipArchive archive;
    PackageFile file;
    ASSERT_FALSE(openPackageFile(fromWide(dir.path), file));
    EXPECT_EQ(openArchive(std::move(file), archive).message, kNotZip);
}

TEST(PackageFile, ReadsFixtureArchivesWholeIncludingNonAsciiPaths) {
    test::TempDirectory dir;
    const std::wstring copy = dir / L"upd\u00e4te \u6570.zip";
    ASSERT_TRUE(CopyFileW(BM_TEST_FIXTURE_DIR L"\\tree-zip.zip", copy.c_str(), FALSE));
    for (const std::wstring& path : {std::wstring(BM_TEST_FIXTURE_DIR L"\\tree-7z.zip"), copy}) {
        PackageFile file;
        ASSERT_FALSE(openPackageFile(fromWide(path), file)) << fromWide(path);
        ZipArchive archive;
        ASSERT_FALSE(openArchive(std::move(file), archive));
        EXPECT_GE(archive.entries.size(), 5u);
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < archive.entries.size(); ++i) {
            EntryReaderPtr reader;
            ASSERT_FALSE(openEntry(archive, i, reader));
            std::vector<std::uint8_t> buffer(1000);
            ReadResult result;
            do {
                result = readEntry(*reader, buffer);
                total += result.count;
            } while (result.status == ReadStatus::More);
            EXPECT_EQ(result.status, ReadStatus::End) << archive.entries[i].name << " " << result.error.message;
            EXPECT_FALSE(closeEntry(*reader));
        }
        EXPECT_GT(total, 10000u);
        EXPECT_FALSE(closeArchive(archive));
    }
}

}  // namespace
}  // namespace bm
