// The updater's own files inside the install directory: the real program started there,
// as an application that starts its updater from its own folder does. An entry over the
// open update log is refused by the file's identity, whatever spelling reaches it; an
// entry over the running program moves it aside, and a later run removes the copy.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/install/extract_messages.h"
#include "core/zip/zip_reader_messages.h"
#include "harness.h"
#include "win32/system/file_identity.h"
#include "win32/system/handle.h"
#include "win32/unzip/target_fs.h"

#include "zip_builder.h"

namespace bm::test {
namespace {

const std::wstring kUpdater = BM_TEST_UPDATER_EXE;

std::string buildPackage(const std::vector<testzip::Entry>& entries) {
    testzip::Archive archive;
    archive.entries = entries;
    const testzip::Bytes bytes = testzip::build(archive).bytes;
    return std::string(bytes.begin(), bytes.end());
}

// The names in a directory that match a pattern.
std::vector<std::wstring> namesMatching(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const FindHandle search(FindFirstFileW(pattern.c_str(), &found));
    if (!search) return names;
    do {
        names.emplace_back(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
    return names;
}

RunResult runUpdaterIn(const std::wstring& program, const std::wstring& directory, const std::wstring& package) {
    return runProgram(program, {L"-bundle", package, L"-inst-dir", directory, L"-app-name", L"Brindlemark"}, directory);
}

// The updater run in `directory` (its install directory and working directory) on
// `package`: it ends by itself with status 0, and its log's entries are given, without
// their time stamps.
std::vector<std::string> updateIn(const std::wstring& program, const std::wstring& directory,
                                  const std::wstring& package) {
    const RunResult run = runUpdaterIn(program, directory, package);
    EXPECT_TRUE(run.started) << run.startError;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    return logEntryTexts(readFile(directory + L"\\updater.log"));
}

// What a run that stopped at an entry logs: its start, the update's, "Error!" and why.
std::vector<std::string> stoppedWith(const std::string& failure) {
    return {"Autoupdater Started...", "Running the updater script", "Error!", failure};
}

// Each spelling reaches the log the program holds open: the name, another letter case,
// and a hard link made before the run (the log is emptied, not replaced, so the link
// still leads to it).
TEST(UpdaterOwnFiles, AnEntryOverTheOpenLogIsRefusedAndTheLogKeepsEveryEntry) {
    const std::string forged = "2026/01/01 00:00:00 Updater Script Success\n";
    for (const char* name : {"updater.log", "UPDATER.LOG", "sub/../Updater.Log", "other.log"}) {
        SCOPED_TRACE(name);
        TempDirectory temp;
        const std::wstring install = temp / L"inst";
        ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
        writeFile(install + L"\\updater.log", "an earlier run\n");
        ASSERT_TRUE(CreateHardLinkW((install + L"\\other.log").c_str(), (install + L"\\updater.log").c_str(), nullptr));
        const std::wstring package = temp / L"update.zip";
        writeFile(package, buildPackage({testzip::file("before.txt", "1"), testzip::file(name, forged),
                                         testzip::file("after.txt", "3")}));

        const std::string target = std::string(name) == "sub/../Updater.Log" ? "Updater.Log" : name;
        EXPECT_EQ(updateIn(kUpdater, install, package),
                  stoppedWith(refusedOverUpdateLog(narrow(install) + "\\" + target)));
        EXPECT_EQ(readFile(install + L"\\before.txt"), "1");
        EXPECT_FALSE(fileExists(install + L"\\after.txt"));
    }
}

// The updater started from the install directory, with a package made from that
// directory: every entry is written, the new program replaces the running one, and the
// next run removes the copy that was moved aside.
TEST(UpdaterOwnFiles, TheRunningUpdaterIsReplacedAndItsOldCopyRemovedByTheNextRun) {
    TempDirectory temp;
    const std::wstring install = temp / L"inst";
    ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
    const std::wstring installed = install + L"\\bm_updater.exe";
    ASSERT_TRUE(CopyFileW(kUpdater.c_str(), installed.c_str(), FALSE));
    // The new program: the same one with bytes after its image, which leave it runnable
    // and tell it from the old one.
    const std::string newUpdater = readFile(kUpdater) + "the new updater";
    const std::wstring package = temp / L"update.zip";
    writeFile(package, buildPackage({testzip::file("a.txt", "before"), testzip::file("bm_updater.exe", newUpdater),
                                     testzip::file("z.txt", "after")}));

    const std::vector<std::string> texts = updateIn(installed, install, package);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[2], "Updater Script Success");
    EXPECT_EQ(readFile(install + L"\\a.txt"), "before");
    EXPECT_EQ(readFile(install + L"\\z.txt"), "after");
    EXPECT_EQ(readFile(installed), newUpdater);
    const std::vector<std::wstring> copies = namesMatching(install + L"\\bm_updater.exe.old-*");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(install + L"\\" + copies.front()), readFile(kUpdater));

    // The next run, the new program, finds the old copy no longer in use.
    const RunResult next = runProgram(installed, {}, install);
    ASSERT_TRUE(next.started) << next.startError;
    ASSERT_FALSE(next.timedOut);
    EXPECT_TRUE(namesMatching(install + L"\\bm_updater.exe.old-*").empty());
    EXPECT_TRUE(fileExists(installed));
}

// A replacement that fails part-way (its data do not match their checksum) puts the
// running program back: the install keeps a working updater, and no copy is left.
TEST(UpdaterOwnFiles, AFailedReplacementPutsTheRunningUpdaterBack) {
    TempDirectory temp;
    const std::wstring install = temp / L"inst";
    ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
    const std::wstring installed = install + L"\\bm_updater.exe";
    ASSERT_TRUE(CopyFileW(kUpdater.c_str(), installed.c_str(), FALSE));
    testzip::Entry damaged = testzip::file("bm_updater.exe", "not the program");
    damaged.crc32 = 0x12345678u;
    const std::wstring package = temp / L"update.zip";
    writeFile(package, buildPackage({testzip::file("a.txt", "before"), damaged, testzip::file("z.txt", "after")}));

    EXPECT_EQ(updateIn(installed, install, package), stoppedWith(kChecksum));
    EXPECT_EQ(readFile(installed), readFile(kUpdater));
    EXPECT_TRUE(namesMatching(install + L"\\bm_updater.exe.old-*").empty());
    EXPECT_FALSE(fileExists(install + L"\\z.txt"));
}

// Any other program in use still fails its entry, as before.
TEST(UpdaterOwnFiles, AnotherRunningProgramStillFailsItsEntry) {
    TempDirectory temp;
    const std::wstring install = temp / L"inst";
    ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
    const std::wstring companion = install + L"\\Helper.exe";
    ASSERT_TRUE(
        CopyFileW((std::wstring(BM_TEST_PROGRAM_DIR) + L"\\BrindlemarkSR.exe").c_str(), companion.c_str(), FALSE));
    RunningProgram running = startProgram(companion, buildCommandLine(companion, {L"60"}), install);
    ASSERT_TRUE(running.result.started);
    const std::wstring package = temp / L"update.zip";
    writeFile(package, buildPackage({testzip::file("Helper.exe", "new")}));

    EXPECT_EQ(updateIn(kUpdater, install, package),
              stoppedWith("open " + narrow(companion) + ": " + systemText(ERROR_SHARING_VIOLATION)));
    EXPECT_TRUE(namesMatching(install + L"\\*.old-*").empty());
}

// A file of `size` bytes that differs from every other such file: an installed one that
// was read from the wrong offset of a rewritten package cannot pass for it.
std::string patterned(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 7 + i / 251) % 61);
    return text;
}

// The application downloads its update into the install directory, and the package,
// zipped from an install folder, holds a file of the package's own name. Every spelling
// that reaches the package being read is refused before anything is written there: the
// package stays as it was, byte for byte, so the entries after it (megabytes further on,
// past anything the reader holds, one with a CRC-32 field of 0 that nothing would check)
// are not read from a rewritten file. Through another spelling of the name and through a
// hard link (the package downloaded elsewhere, linked into the install directory) too.
TEST(UpdaterOwnFiles, AnEntryOverThePackageBeingReadIsRefusedAndThePackageStaysAsItWas) {
    struct Case {
        const char* entryName;    // of the package's file; "<short>" for its short name
        bool packageInInstall;    // the package lies in the install directory
        const wchar_t* linkName;  // a hard link to the package in the install directory, or null
        const char* targetName;   // the name the refusal gives
    };
    const Case cases[] = {
        {"brindlemark-update.zip", true, nullptr, "brindlemark-update.zip"},
        {"BRINDLEMARK-Update.ZIP", true, nullptr, "BRINDLEMARK-Update.ZIP"},
        {"sub/../brindlemark-update.zip.", true, nullptr, "brindlemark-update.zip"},
        {"<short>", true, nullptr, nullptr},
        {"previous.zip", false, L"previous.zip", "previous.zip"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.entryName);
        TempDirectory temp;
        const std::wstring install = temp / L"inst";
        ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
        const std::wstring package = (test.packageInInstall ? install : temp.path) + L"\\brindlemark-update.zip";
        writeFile(package, "a placeholder until the package is written");
        std::string entryName = test.entryName;
        std::string targetName = test.targetName ? test.targetName : "";
        if (entryName == "<short>") {
            wchar_t shortPath[MAX_PATH] = {};
            const DWORD length = GetShortPathNameW(package.c_str(), shortPath, MAX_PATH);
            ASSERT_GT(length, 0u);
            const std::wstring spelled(shortPath, length);
            entryName = narrow(spelled.substr(spelled.rfind(L'\\') + 1));
            if (entryName == "brindlemark-update.zip") continue;  // no short name on this volume
            targetName = entryName;
        }
        if (test.linkName) {
            ASSERT_TRUE(CreateHardLinkW((install + L"\\" + test.linkName).c_str(), package.c_str(), nullptr));
        }
        testzip::Entry unchecked = testzip::file("lib/unchecked.dat", patterned(1 << 20, 'C'));
        unchecked.crc32 = 0;
        const std::string bytes = buildPackage(
            {testzip::file("before.txt", "1"), testzip::file(entryName, patterned(300000, 'A')),
             testzip::file("lib/big.dat", patterned(3 << 20, 'B')), unchecked, testzip::file("after.txt", "3")});
        writeFile(package, bytes);

        EXPECT_EQ(updateIn(kUpdater, install, package),
                  stoppedWith(refusedOverUpdatePackage(narrow(install) + "\\" + targetName)));
        EXPECT_TRUE(readFile(package) == bytes) << "the package was written to";
        EXPECT_EQ(readFile(install + L"\\before.txt"), "1");
        for (const wchar_t* later : {L"lib\\big.dat", L"lib\\unchecked.dat", L"after.txt"}) {
            EXPECT_FALSE(fileExists(install + L"\\" + later)) << narrow(later);
        }
    }
}

// A file of the package's name that is not the package installs as any other: one in a
// folder of the install directory, and one over an install directory that does not
// hold the package.
TEST(UpdaterOwnFiles, AFileOfThePackagesNameElsewhereInstalls) {
    for (const bool packageInInstall : {true, false}) {
        SCOPED_TRACE(packageInInstall ? "the package in the install directory" : "the package elsewhere");
        TempDirectory temp;
        const std::wstring install = temp / L"inst";
        ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
        const std::wstring package = (packageInInstall ? install : temp.path) + L"\\update.zip";
        const std::string earlier = patterned(5000, 'E');
        const std::string entryName = packageInInstall ? "downloads/update.zip" : "update.zip";
        const std::string bytes =
            buildPackage({testzip::file(entryName, earlier), testzip::file("after.txt", patterned(400000, 'F'))});
        writeFile(package, bytes);

        const std::vector<std::string> texts = updateIn(kUpdater, install, package);
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts[2], "Updater Script Success");
        EXPECT_EQ(readFile(install + L"\\" + widen(entryName)), earlier);
        EXPECT_EQ(readFile(install + L"\\after.txt"), patterned(400000, 'F'));
        EXPECT_TRUE(readFile(package) == bytes);
    }
}

// The identity of one file under different spellings, and of two different files.
TEST(FileIdentity, OneFileUnderEverySpellingAndNoOther) {
    TempDirectory temp;
    writeFile(temp / L"Name.txt", "a");
    writeFile(temp / L"other.txt", "b");
    const FileHandle open(CreateFileW((temp / L"Name.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(open.valid());
    const std::optional<FileIdentity> held = fileIdentity(open.get());
    ASSERT_TRUE(held.has_value());
    const std::optional<FileIdentity> otherCase = fileIdentityAt(temp / L"NAME.TXT");
    ASSERT_TRUE(otherCase.has_value());
    EXPECT_TRUE(sameFile(*held, *otherCase));
    const std::optional<FileIdentity> other = fileIdentityAt(temp / L"other.txt");
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(sameFile(*held, *other));
    EXPECT_FALSE(fileIdentityAt(temp / L"missing.txt").has_value());
    EXPECT_FALSE(fileIdentityAt(temp.path).has_value());  // a directory is no file to write
}

}  // namespace
}  // namespace bm::test
