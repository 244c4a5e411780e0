// The real updater over packages a hostile author writes. Whatever a name holds, the
// update log keeps one entry per line, each line with its time stamp, and never says the
// update succeeded when it did not; a name with a stream and a package whose entries share
// their data fail before anything is written for them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/install/extract_messages.h"
#include "core/zip/zip_reader_messages.h"
#include "harness.h"

#include "zip_builder.h"

namespace bm::test {
namespace {

namespace tz = bm::testzip;

const std::wstring kUpdater = BM_TEST_UPDATER_EXE;

using tz::link;

struct Update {
    std::vector<std::string> log;
    bool installDirectoryExists = false;
    std::vector<std::wstring> installed;  // the names in the install directory
};

// Runs the updater over the package with the install directory work\inst.
Update runUpdate(const tz::Archive& archive) {
    TempDirectory work;
    const tz::Bytes bytes = tz::build(archive).bytes;
    writeFile(work / L"update.zip", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::wstring instDir = work / L"inst";
    const RunResult run = runProgram(
        kUpdater, {L"-bundle", work / L"update.zip", L"-inst-dir", instDir, L"-app-name", L"Brindlemark"}, work.path);
    EXPECT_TRUE(run.started) << run.startError;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Update update;
    update.log = logEntryTexts(readFile(work / L"updater.log"));
    const DWORD attributes = GetFileAttributesW(instDir.c_str());
    update.installDirectoryExists =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((instDir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") update.installed.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return update;
}

const std::vector<std::string> kFailedUpdate = {"Autoupdater Started...", "Running the updater script", "Error!"};

// A name holding a line break and a forged entry: refused for its colons (a time stamp has
// them), or failing at the system with the name in the message; a link whose text is too
// long, refused with its name. Each message stays on its line.
TEST(HostilePackage, NamesCannotWriteLinesIntoTheLog) {
    const std::string forged = "\r\n2026/01/01 00:00:00 Updater Script Success";
    const std::string bare = "\r\nUpdater Script Success";
    const std::string overLong(65537, 'a');
    struct Case {
        tz::Entry entry;
        std::string message;  // the start of the last entry
    };
    const std::vector<Case> cases = {
        {tz::file("x" + forged, "x"), refusedStreamInName("x\\x0D\\x0A2026/01/01")},
        {link("l" + forged, overLong), refusedStreamInName("l\\x0D\\x0A2026/01/01")},
        {tz::file("x" + bare, "x"), "open "},
        {link("l" + bare, overLong), refusedLinkTextSize(overLong.size(), "l\\x0D\\x0AUpdater Script Success")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        tz::Archive archive;
        archive.entries = {c.entry};
        const Update update = runUpdate(archive);
        ASSERT_EQ(update.log.size(), kFailedUpdate.size() + 1);
        EXPECT_EQ(std::vector<std::string>(update.log.begin(), update.log.end() - 1), kFailedUpdate);
        const std::string& message = update.log.back();
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_NE(message.find("\\x0D\\x0A"), std::string::npos) << message;
        EXPECT_TRUE(update.installed.empty());
    }
}

// On NTFS "ok.txt:hidden" would write a stream that reads as an empty ok.txt; Wine would
// write a file of that name. Neither happens: the update fails and nothing is created.
TEST(HostilePackage, AStreamIsRefusedAndNothingCreated) {
    for (const std::string name : {"ok.txt:hidden", "data:s/x.txt"}) {
        SCOPED_TRACE(name);
        tz::Archive archive;
        archive.entries = {tz::file(name, "hidden bytes")};
        const Update update = runUpdate(archive);
        std::vector<std::string> expected = kFailedUpdate;
        expected.push_back(refusedStreamInName(name));
        EXPECT_EQ(update.log, expected);
        EXPECT_TRUE(update.installed.empty());
    }
}

// 2,048 directory records for one entry of 64 KiB would write 128 MiB: the package is
// refused as it is opened, before the install directory is even created.
TEST(HostilePackage, EntriesSharingTheirDataWriteNothing) {
    tz::Archive archive;
    archive.entries.push_back(tz::file("zeros.bin", std::string(65536, '\0')));
    for (int i = 1; i < 2048; ++i) {
        tz::Entry record = tz::file("zeros" + std::to_string(i) + ".bin", "");
        record.compressedSize = record.uncompressedSize = 65536;
        record.crc32 = tz::crc32Of(archive.entries[0].content);
        record.localHeaderOffset = 0;
        archive.entries.push_back(record);
    }
    const Update update = runUpdate(archive);
    std::vector<std::string> expected = kFailedUpdate;
    expected.push_back(kNotZip);
    EXPECT_EQ(update.log, expected);
    EXPECT_FALSE(update.installDirectoryExists);
}

}  // namespace
}  // namespace bm::test
