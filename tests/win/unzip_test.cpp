// Unzip on real files under the Windows file system.
//
// Two groups need a particular set-up and skip without it; tests/win/unzip_system_cases.sh
// provides it: the read-only cases need a user that is not root (Wine lets root write a
// read-only file), the full-disk case needs a small file system mounted by root.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/install/extract.h"
#include "core/install/extract_messages.h"
#include "core/zip/zip_reader_messages.h"
#include "harness.h"
#include "win32/system/error_text.h"
#include "win32/system/handle.h"
#include "win32/system/wide_path.h"
#include "win32/unzip/package_file.h"
#include "win32/unzip/target_fs.h"
#include "win32/unzip/unzip.h"

#include "zip_builder.h"

namespace bm {
namespace {

using test::fileExists;
using test::narrow;
using test::readFile;
using test::systemText;
using test::TempDirectory;
using test::widen;
using test::writeFile;

// What these tests need of a package is names, modes and contents on disk, not
// compression: stored entries only.
using PackageEntry = testzip::Entry;

PackageEntry fileEntry(std::string name, std::string_view content) { return testzip::file(std::move(name), content); }
PackageEntry utf8Entry(std::string name, std::string_view content) {
    PackageEntry entry = testzip::file(std::move(name), content);
    entry.flags = 0x0800;  // the name is UTF-8
    return entry;
}
PackageEntry directoryEntry(std::string name) { return testzip::directory(std::move(name)); }
PackageEntry readOnlyEntry(std::string name, std::string_view content, std::uint8_t host, std::uint32_t attributes) {
    PackageEntry entry = testzip::file(std::move(name), content);
    entry.hostSystem = host;
    entry.externalAttributes = attributes;
    return entry;
}
PackageEntry linkEntry(std::string name, std::string_view text) { return testzip::link(std::move(name), text); }

std::string buildPackage(const std::vector<PackageEntry>& entries) {
    testzip::Archive archive;
    archive.entries = entries;
    const testzip::Bytes bytes = testzip::build(archive).bytes;
    return std::string(bytes.begin(), bytes.end());
}

struct UnzipFixture : ::testing::Test {
    TempDirectory temp;
    std::wstring package = temp / L"update.zip";
    std::wstring install = temp / L"inst";

    Error unzip(const std::vector<PackageEntry>& entries) {
        writeFile(package, buildPackage(entries));
        return Unzip(narrow(package), narrow(install));
    }
    PackageFile openPackageForTest() const {
        PackageFile file;
        Error opened = openPackageFile(narrow(package), file);
        EXPECT_FALSE(opened) << opened.message;
        return file;
    }
    std::wstring at(std::wstring_view name) const { return install + L"\\" + std::wstring(name); }
    std::string target(std::string_view name) const { return narrow(install) + "\\" + std::string(name); }
};

DWORD attributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }
bool isReadOnly(const std::wstring& path) { return (attributesOf(path) & FILE_ATTRIBUTE_READONLY) != 0; }

// Whether this process can open a read-only file for writing, as root can under Wine.
bool writesReadOnlyFiles(const TempDirectory& temp) {
    const std::wstring probe = temp / L"read-only-probe";
    writeFile(probe, "x");
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
    FileHandle file(
        CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool writable = file.valid();
    file.reset();
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(probe.c_str());
    return writable;
}

TEST_F(UnzipFixture, EmptyPackageCreatesTheInstallDirectoryWithItsParents) {
    install = temp / L"a\\b\\inst";
    ASSERT_FALSE(unzip({})) << "";
    EXPECT_TRUE(attributesOf(install) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(UnzipFixture, MissingPackageCreatesNothing) {
    Error result = Unzip(narrow(temp / L"missing.zip"), narrow(install));
    EXPECT_EQ(result.message, "open " + narrow(temp / L"missing.zip") + ": " + systemText(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(fileExists(install));
}

TEST_F(UnzipFixture, WritesFilesDirectoriesAndDuplicates) {
    CreateDirectoryW(install.c_str(), nullptr);
    writeFile(at(L"app.exe"), "old executable, longer than the new one");
    Error result = unzip({
        fileEntry("app.exe", "new"),                                          // overwrites a writable file
        directoryEntry("empty/"), fileEntry("deep\\win\\style.txt", "back"),  // backslash names make directories too
        fileEntry("deep/unix/style.txt", "slash"), fileEntry("a/../b.txt", "cleaned"), fileEntry("dup.txt", "first"),
        fileEntry("dup.txt", "second"),
        utf8Entry("caf\xE9\x80.txt", "flagged UTF-8"),  // not UTF-8 after all: U+FFFD per byte
        fileEntry("caf\x82.txt", "legacy code page"),   // no flag, not UTF-8: code page 437
    });
    ASSERT_FALSE(result) << result.message;
    EXPECT_EQ(readFile(at(L"app.exe")), "new");
    EXPECT_TRUE(attributesOf(at(L"empty")) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(readFile(at(L"deep\\win\\style.txt")), "back");
    EXPECT_EQ(readFile(at(L"deep\\unix\\style.txt")), "slash");
    EXPECT_EQ(readFile(at(L"b.txt")), "cleaned");
    EXPECT_FALSE(fileExists(at(L"a")));
    EXPECT_EQ(readFile(at(L"dup.txt")), "second");
    EXPECT_EQ(readFile(at(L"caf\xFFFD\xFFFD.txt")), "flagged UTF-8");
    EXPECT_EQ(readFile(at(L"caf\xE9.txt")), "legacy code page");
}

TEST_F(UnzipFixture, RefusedNameStopsTheExtraction) {
    Error result = unzip({fileEntry("kept.txt", "1"), fileEntry("../outside.txt", "2"), fileEntry("after.txt", "3")});
    EXPECT_EQ(result.message, refusedOutsideInstallDirectory("../outside.txt"));
    EXPECT_EQ(readFile(at(L"kept.txt")), "1");
    EXPECT_FALSE(fileExists(temp / L"outside.txt"));
    EXPECT_FALSE(fileExists(at(L"after.txt")));
}

TEST_F(UnzipFixture, ReadOnlyEntriesCreateReadOnlyFiles) {
    const std::vector<PackageEntry> entries = {
        readOnlyEntry("dos.txt", "dos", 0, 0x21),
        readOnlyEntry("unix.txt", "unix", 3, 0100444u << 16),
        readOnlyEntry("other.txt", "host 10", 10, 0),
        fileEntry("writable.txt", "w"),
    };
    Error result = unzip(entries);
    ASSERT_FALSE(result) << result.message;
    for (const wchar_t* name : {L"dos.txt", L"unix.txt", L"other.txt"}) {
        EXPECT_TRUE(isReadOnly(at(name))) << narrow(name);
    }
    EXPECT_EQ(readFile(at(L"other.txt")), "host 10");
    EXPECT_FALSE(isReadOnly(at(L"writable.txt")));

    if (writesReadOnlyFiles(temp)) {
        if (std::getenv("BM_TEST_UNPRIVILEGED")) FAIL() << "read-only files are writable for this user";
        GTEST_SKIP() << "this user may write read-only files (root under Wine); "
                        "tests/win/unzip_system_cases.sh runs the second install as an unprivileged user";
    }
    result = unzip(entries);
    EXPECT_EQ(result.message, "open " + target("dos.txt") + ": " + systemText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readFile(at(L"dos.txt")), "dos");
}

TEST_F(UnzipFixture, ReadOnlyEntryOverAWritableFileKeepsItWritable) {
    CreateDirectoryW(install.c_str(), nullptr);
    writeFile(at(L"f.txt"), "the old and longer content");
    Error result = unzip({readOnlyEntry("f.txt", "new", 3, 0100444u << 16)});
    ASSERT_FALSE(result) << result.message;
    EXPECT_EQ(readFile(at(L"f.txt")), "new");
    EXPECT_FALSE(isReadOnly(at(L"f.txt")));
}

// A file whose data fail their check is not left behind, also when it was created
// read-only (the system refuses to delete a read-only file, even to root under Wine).
TEST_F(UnzipFixture, FileWhoseDataFailIsRemoved) {
    PackageEntry writable = fileEntry("writable.bin", std::string(100000, 'w'));
    PackageEntry readOnly = readOnlyEntry("read-only.bin", std::string(100000, 'r'), 0, 0x01);
    for (PackageEntry* entry : {&writable, &readOnly}) {
        SCOPED_TRACE(entry->name);
        entry->crc32 = testzip::crc32Of(entry->content) ^ 1u;  // the data no longer match
        EXPECT_EQ(unzip({fileEntry("kept.txt", "k"), *entry}).message, kChecksum);
        EXPECT_EQ(readFile(at(L"kept.txt")), "k");
        EXPECT_FALSE(fileExists(at(widen(entry->name))));
    }
}

TEST_F(UnzipFixture, FileOverADirectory) {
    CreateDirectoryW(install.c_str(), nullptr);
    CreateDirectoryW(at(L"d").c_str(), nullptr);
    for (const PackageEntry& entry : {fileEntry("d", "x"), readOnlyEntry("d", "x", 0, 0x01)}) {
        EXPECT_EQ(unzip({entry}).message, fileError("open", target("d"), kIsDirectory).message);
    }
    EXPECT_TRUE(attributesOf(at(L"d")) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(UnzipFixture, DirectoryOverAFile) {
    Error result = unzip({fileEntry("f", "x"), directoryEntry("f/"), fileEntry("f/g", "y")});
    EXPECT_EQ(result.message, "open " + target("f\\g") + ": " + systemText(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(readFile(at(L"f")), "x");
}

TEST_F(UnzipFixture, FileHeldOpenWithoutWriteSharing) {
    CreateDirectoryW(install.c_str(), nullptr);
    writeFile(at(L"running.exe"), "in use");
    FileHandle holder(CreateFileW(at(L"running.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    Error result = unzip({fileEntry("running.exe", "new")});
    holder.reset();
    EXPECT_EQ(result.message, "open " + target("running.exe") + ": " + systemText(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(readFile(at(L"running.exe")), "in use");
}

TEST_F(UnzipFixture, LongInstallDirectory) {
    std::wstring deep = temp.path;
    while (deep.size() < 320) deep += L"\\a-rather-long-directory-name";
    install = deep;
    ASSERT_GT(narrow(install).size(), 300u);
    Error result = unzip({fileEntry("sub/file.txt", "far down"), fileEntry("top.txt", "top")});
    ASSERT_FALSE(result) << result.message;
    EXPECT_EQ(readFile(L"\\\\?\\" + at(L"sub\\file.txt")), "far down");
    EXPECT_EQ(readFile(L"\\\\?\\" + at(L"top.txt")), "top");
}

// A name that makes the whole path longer than the system takes is refused as Windows
// refuses it. Wine would cut the path to its length modulo 32,768 units and use what is
// left: write the file "in" beside the install directory "inst", or find the temporary
// folder there and call the entry a directory.
TEST_F(UnzipFixture, APathLongerThanTheSystemTakesIsRefusedNotCut) {
    for (const std::string cutEnd : {"\\in", ""}) {
        SCOPED_TRACE(cutEnd);
        const std::string cut = "\\\\?\\" + narrow(temp.path) + cutEnd;
        const std::size_t length = kMaxWindowsPathLength + 1 + cut.size();  // of the system's form, "\\?\" first
        const std::size_t nameLength = length - 4 - narrow(install).size() - 1;
        // Levels of 200 characters, then a last one of a single character: the parent
        // alone is already too long as well, so no directory is made (Wine could not
        // remove one past Linux's 4,096-byte path limit afterwards).
        std::string name;
        while (nameLength - 2 - name.size() > 201) name += std::string(200, 'y') + "/";
        name += std::string(nameLength - 2 - name.size(), 'w') + "/z";
        std::string targetName = name;
        std::replace(targetName.begin(), targetName.end(), '/', '\\');
        ASSERT_EQ(systemPath(target(targetName)).text.size(), length);

        Error result = unzip({fileEntry(name, "written by the package")});
        EXPECT_EQ(result.message, "open " + target(targetName) + ": " + systemText(ERROR_FILENAME_EXCED_RANGE));
        EXPECT_FALSE(fileExists(temp / L"in"));
    }
}

TEST_F(UnzipFixture, EmptyInstallDirectoryIsTheWorkingDirectory) {
    const std::wstring work = temp / L"work";
    CreateDirectoryW(work.c_str(), nullptr);
    wchar_t previous[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
    writeFile(package, buildPackage({fileEntry("here/x.txt", "cwd")}));
    ASSERT_TRUE(SetCurrentDirectoryW(work.c_str()));
    Error result = Unzip(narrow(package), "");
    SetCurrentDirectoryW(previous);
    ASSERT_FALSE(result) << result.message;
    EXPECT_EQ(readFile(work + L"\\here\\x.txt"), "cwd");
}

// The real program: the refusal reaches the update log as the failure's message, the
// entry before it stays extracted and nothing lands outside the install directory.
TEST_F(UnzipFixture, TheProgramLogsARefusedEntry) {
    writeFile(package, buildPackage({fileEntry("kept.txt", "1"), fileEntry("sub/../../outside.txt", "2"),
                                     fileEntry("after.txt", "3")}));
    const test::RunResult run = test::runProgram(
        BM_TEST_UPDATER_EXE, {L"-bundle", package, L"-inst-dir", install, L"-app-name", L"Brindlemark"}, temp.path);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const std::string log = readFile(temp / L"updater.log");
    const std::string ending = " Error!\n";
    const std::size_t error = log.rfind(ending);
    ASSERT_NE(error, std::string::npos) << log;
    const std::string lastEntry = log.substr(error + ending.size());
    EXPECT_EQ(lastEntry.substr(lastEntry.find(' ', lastEntry.find(' ') + 1) + 1),
              refusedOutsideInstallDirectory("sub/../../outside.txt") + "\n")
        << log;
    EXPECT_EQ(readFile(at(L"kept.txt")), "1");
    EXPECT_FALSE(fileExists(temp / L"outside.txt"));
    EXPECT_FALSE(fileExists(at(L"after.txt")));
}

TEST(UnzipFullDisk, WriteFailureLeavesNoPartialFile) {
    const char* mounted = std::getenv("BM_TEST_FULL_DISK_DIR");
    if (!mounted) GTEST_SKIP() << "needs a small mounted file system; tests/win/unzip_system_cases.sh provides one";
    TempDirectory temp;
    const std::wstring package = temp / L"update.zip";
    const std::string install = std::string(mounted) + "\\inst";
    writeFile(package, buildPackage({fileEntry("small.txt", "fits"), fileEntry("big.bin", std::string(4 << 20, 'b'))}));
    Error result = Unzip(narrow(package), install);
    EXPECT_EQ(result.message, "write " + install + "\\big.bin: " + systemText(ERROR_DISK_FULL));
    EXPECT_EQ(readFile(widen(install + "\\small.txt")), "fits");
    EXPECT_FALSE(fileExists(widen(install + "\\big.bin")));
}

// CreateSymbolicLinkW is reached through a seam: record the calls, fail on demand.
struct LinkCalls {
    struct Call {
        std::wstring link, target;
        DWORD flags;
    };
    std::vector<Call> calls;
    std::vector<DWORD> results;  // per call; missing: success

    SymbolicLinkCall seam() {
        return [this](const std::wstring& link, const std::wstring& target, DWORD flags) {
            calls.push_back({link, target, flags});
            const DWORD result = calls.size() <= results.size() ? results[calls.size() - 1] : DWORD{0};
            return result == 0 ? Error() : systemError(result);
        };
    }
};

TEST_F(UnzipFixture, LinksThroughTheSystemCall) {
    struct Case {
        const char* what;
        std::vector<DWORD> results;
        std::vector<DWORD> expectedFlags;
        DWORD reportedError;  // 0: success
    };
    const Case cases[] = {
        {"unprivileged call works", {}, {0x2}, 0},
        {"retry without the unprivileged flag", {ERROR_INVALID_PARAMETER}, {0x2, 0x0}, 0},
        {"both fail: the second error",
         {ERROR_INVALID_PARAMETER, ERROR_PRIVILEGE_NOT_HELD},
         {0x2, 0x0},
         ERROR_PRIVILEGE_NOT_HELD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkCalls calls;
        calls.results = c.results;
        writeFile(package, buildPackage({directoryEntry("bin/"), linkEntry("bin/current", "../lib/app.dll")}));
        Error result = extractPackage(openPackageForTest(), narrow(install),
                                      windowsTarget({}, {.createSymbolicLink = calls.seam()}));
        ASSERT_EQ(calls.calls.size(), c.expectedFlags.size());
        for (std::size_t i = 0; i < calls.calls.size(); ++i) {
            EXPECT_EQ(calls.calls[i].flags, c.expectedFlags[i]);
            EXPECT_EQ(calls.calls[i].link, at(L"bin\\current"));
            EXPECT_EQ(calls.calls[i].target, L"..\\lib\\app.dll");
        }
        if (c.reportedError == 0) {
            EXPECT_FALSE(result) << result.message;
        } else {
            EXPECT_EQ(result.message,
                      "symlink ..\\lib\\app.dll " + target("bin\\current") + ": " + systemText(c.reportedError));
        }
    }
}

TEST_F(UnzipFixture, DirectoryLinkIsDecidedWhenTheLinkIsMade) {
    LinkCalls calls;
    writeFile(package, buildPackage({
                           directoryEntry("data/"),
                           linkEntry("to-dir", "data"),         // exists now as a directory
                           linkEntry("to-file", "data/x.txt"),  // does not exist
                           linkEntry("to-later", "later"),      // created by the next entry
                           directoryEntry("later/"),
                       }));
    Error result =
        extractPackage(openPackageForTest(), narrow(install), windowsTarget({}, {.createSymbolicLink = calls.seam()}));
    ASSERT_FALSE(result) << result.message;
    ASSERT_EQ(calls.calls.size(), 3u);
    EXPECT_EQ(calls.calls[0].flags, 0x3u);
    EXPECT_EQ(calls.calls[1].flags, 0x2u);
    EXPECT_EQ(calls.calls[2].flags, 0x2u);
}

// The real program over packages that spell their way around the text rules: each is
// refused before anything is made for it, the log says which entry, and the installed
// application is not started.
TEST_F(UnzipFixture, TheProgramRefusesNamesTheSystemWouldReadOtherwise) {
    struct Case {
        const char* what;
        std::vector<PackageEntry> entries;
        std::string refusal;
        const wchar_t* notCreated;
    };
    const Case cases[] = {
        {"a NUL in a link text",
         {fileEntry("kept.txt", "1"), linkEntry("up", std::string("..\0", 3))},
         refusedOutsideInstallDirectory("up"),
         L"up"},
        {"a device name",
         {fileEntry("kept.txt", "1"), fileEntry("data/aux.txt", "to the device")},
         refusedAsDevice("data/aux.txt"),
         L"data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory work;
        const std::wstring instDir = work / L"inst";
        ASSERT_TRUE(CreateDirectoryW(instDir.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW((std::wstring(BM_TEST_PROGRAM_DIR) + L"\\sample_app.exe").c_str(),
                              (instDir + L"\\Brindlemark.exe").c_str(), FALSE));
        const std::wstring packagePath = work / L"update.zip";
        writeFile(packagePath, buildPackage(c.entries));
        const test::RunResult run =
            test::runProgram(BM_TEST_UPDATER_EXE,
                             {L"-bundle", packagePath, L"-inst-dir", instDir, L"-app-name", L"Brindlemark"}, work.path);
        ASSERT_TRUE(run.started) << run.startError;
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        const std::string log = readFile(work / L"updater.log");
        EXPECT_NE(log.find(" Error!\n"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string(" ") + c.refusal + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Starting up"), std::string::npos) << log;
        EXPECT_EQ(readFile(instDir + L"\\kept.txt"), "1");
        EXPECT_EQ(GetFileAttributesW((instDir + L"\\" + c.notCreated).c_str()), INVALID_FILE_ATTRIBUTES);
        Sleep(1000);  // what a launch would have started had time to leave its marker
        EXPECT_FALSE(fileExists(instDir + L"\\started.txt"));
    }
}

// The names in a directory, sorted; read through the extended form, so that a name the
// system would trim is seen as it is stored.
std::vector<std::wstring> namesIn(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((L"\\\\?\\" + directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the real program over the package in `work` and gives its log.
std::string runUpdater(const std::wstring& packagePath, const std::wstring& instDir, const std::wstring& work) {
    const test::RunResult run = test::runProgram(
        BM_TEST_UPDATER_EXE, {L"-bundle", packagePath, L"-inst-dir", instDir, L"-app-name", L"Brindlemark"}, work);
    EXPECT_TRUE(run.started) << run.startError;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    return readFile(work + L"\\updater.log");
}

// Names ending in dots and blanks: below the length where paths take the extended form
// the system trims them, above it the program trims them the same way, so a package
// installs the same names whatever the length of the install directory.
TEST_F(UnzipFixture, TheProgramInstallsTheSameNamesAtAnyLengthOfTheInstallDirectory) {
    std::wstring longDir = temp / L"long";
    while (longDir.size() < 300) longDir += L"\\a-rather-long-directory-name";
    writeFile(package, buildPackage({fileEntry("readme.txt.", "1"), fileEntry("notes.txt . ", "2"),
                                     fileEntry("sub./inner.txt...", "3"), fileEntry("v1.2/a.b", "4"),
                                     fileEntry("a../b/f.txt", "5"), fileEntry("a /b/g.txt", "6")}));
    for (const std::wstring& instDir : {temp / L"short", longDir}) {
        SCOPED_TRACE(narrow(instDir));
        const std::string log = runUpdater(package, instDir, temp.path);
        EXPECT_NE(log.find(" Updater Script Success\n"), std::string::npos) << log;
        // A directory in the middle of a name is made without its trailing periods and
        // blanks too: none named literally "a.." or "a " is left.
        EXPECT_EQ(namesIn(instDir), (std::vector<std::wstring>{L"a", L"notes.txt", L"readme.txt", L"sub", L"v1.2"}));
        EXPECT_EQ(namesIn(instDir + L"\\a\\b"), (std::vector<std::wstring>{L"f.txt", L"g.txt"}));
        EXPECT_EQ(readFile(L"\\\\?\\" + instDir + L"\\a\\b\\f.txt"), "5");
        EXPECT_EQ(namesIn(instDir + L"\\sub"), std::vector<std::wstring>{L"inner.txt"});
        EXPECT_EQ(readFile(L"\\\\?\\" + instDir + L"\\readme.txt"), "1");
        EXPECT_EQ(readFile(L"\\\\?\\" + instDir + L"\\sub\\inner.txt"), "3");
    }
}

// A package as Windows' own "Compressed (zipped) folder" writes it: made on MS-DOS, the
// archive attribute, names in the OEM code page without the UTF-8 flag (437 here). The
// files get the letters the vendor zipped, and two names that differ only in one of
// them stay two files.
TEST_F(UnzipFixture, TheProgramInstallsNamesFromWindowsOwnZipTool) {
    const auto zipped = [](std::string name, std::string_view content, std::uint32_t attributes = 0x20) {
        return readOnlyEntry(std::move(name), content, testzip::kHostMsDos, attributes);
    };
    writeFile(package,
              buildPackage({zipped("caf\x82.txt", "coffee"), zipped("\x82.txt", "acute"), zipped("\x8A.txt", "grave"),
                            zipped("Docs/", "", 0x10), zipped("Docs/R\x82sum\x82.txt", "cv")}));
    const std::string log = runUpdater(package, install, temp.path);
    EXPECT_NE(log.find(" Updater Script Success\n"), std::string::npos) << log;
    EXPECT_EQ(namesIn(install), (std::vector<std::wstring>{L"Docs", L"caf\u00E9.txt", L"\u00E8.txt", L"\u00E9.txt"}));
    EXPECT_EQ(readFile(at(L"caf\u00E9.txt")), "coffee");
    EXPECT_EQ(readFile(at(L"\u00E9.txt")), "acute");
    EXPECT_EQ(readFile(at(L"\u00E8.txt")), "grave");
    EXPECT_EQ(readFile(at(L"Docs\\R\u00E9sum\u00E9.txt")), "cv");
}

// The short spelling the target reports is one the system opens, element for element.
TEST_F(UnzipFixture, ShortSpellingOfAPath) {
    ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(at(L"a directory with a long name").c_str(), nullptr));
    writeFile(at(L"a directory with a long name\\another long file name.txt"), "x");

    std::string spelling;
    Error spelled = shortSpelling(target("a directory with a long name\\another long file name.txt"), spelling);
    ASSERT_FALSE(spelled) << spelled.message;
    const std::size_t last = spelling.rfind('\\');
    const std::size_t before = spelling.rfind('\\', last - 1);
    ASSERT_NE(before, std::string::npos) << spelling;
    EXPECT_NE(spelling.substr(before + 1, last - before - 1), "a directory with a long name") << spelling;
    EXPECT_NE(spelling.substr(last + 1), "another long file name.txt") << spelling;
    EXPECT_EQ(readFile(widen(spelling)), "x");

    EXPECT_FALSE(shortSpelling(target("missing\\file.txt"), spelling));
    EXPECT_EQ(spelling, "");
    EXPECT_TRUE(shortSpelling(target(std::string("nul\0byte", 8)), spelling));
}

// A link made by the package is known under its short name too. The system here only
// pretends to make links, so the seam leaves a directory where the link would be: it has
// a short name like a link would.
TEST_F(UnzipFixture, AnEntryThroughTheShortNameOfACreatedLinkIsRefused) {
    const std::wstring linkName = L"a link with a long name";
    // The short name the file system will give it, learnt from a twin in another directory.
    TempDirectory twin;
    ASSERT_TRUE(CreateDirectoryW((twin / linkName).c_str(), nullptr));
    std::string twinSpelling;
    ASSERT_FALSE(shortSpelling(narrow(twin / linkName), twinSpelling));
    const std::string shortName = twinSpelling.substr(twinSpelling.rfind('\\') + 1);
    ASSERT_NE(shortName, narrow(linkName));

    const SymbolicLinkCall standIn = [](const std::wstring& link, const std::wstring&, DWORD) {
        return CreateDirectoryW(link.c_str(), nullptr) ? Error() : systemError(GetLastError());
    };
    writeFile(package, buildPackage({linkEntry(narrow(linkName), "."), fileEntry(shortName + "/evil.txt", "MZ")}));
    Error result =
        extractPackage(openPackageForTest(), narrow(install), windowsTarget({}, {.createSymbolicLink = standIn}));
    EXPECT_EQ(result.message, refusedOutsideInstallDirectory(shortName + "/evil.txt"));
    EXPECT_FALSE(fileExists(at(linkName + L"\\evil.txt")));
}

}  // namespace
}  // namespace bm

namespace bm {
namespace {

// The system as Windows documents it for hidden and system files, which Wine overwrites
// freely: an open that replaces an existing file's data (CREATE_ALWAYS, TRUNCATE_EXISTING)
// is refused with access denied when the file is read-only, or hidden or system and the
// call does not ask for those attributes; an existing file keeps its attributes. The
// attributes live in a table beside the real files, which the real calls then write.
struct DocumentedAttributes {
    std::map<std::wstring, DWORD> attributes;  // by path as the target hands it over
    std::vector<DWORD> askedAttributes;        // of every open for writing, in order

    TargetSystemCalls calls() {
        TargetSystemCalls seam;
        seam.createForWriting = [this](const std::wstring& path, DWORD disposition, DWORD asked, Error& error) {
            askedAttributes.push_back(asked);
            const auto existing = attributes.find(path);
            if (existing != attributes.end() && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
                constexpr DWORD kMustBeAsked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
                if ((existing->second & FILE_ATTRIBUTE_READONLY) != 0 ||
                    (existing->second & kMustBeAsked & ~asked) != 0) {
                    error = systemError(ERROR_ACCESS_DENIED);
                    return FileHandle();
                }
            }
            return systemCreateForWriting(path, disposition, FILE_ATTRIBUTE_NORMAL, error);
        };
        seam.fileAttributes = [this](const std::wstring& path) {
            const auto existing = attributes.find(path);
            return existing != attributes.end() ? existing->second : systemFileAttributes(path);
        };
        return seam;
    }
};

TEST_F(UnzipFixture, HiddenAndSystemFilesAreReplacedAndReadOnlyOnesStillRefused) {
    struct Case {
        const char* what;
        DWORD existing;
        bool ownerWrite;
        std::vector<DWORD> asked;  // the attributes each open asks for
        bool replaced;
    };
    constexpr DWORD kNormal = FILE_ATTRIBUTE_NORMAL;
    constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
    constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;
    constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
    const Case cases[] = {
        {"plain", FILE_ATTRIBUTE_ARCHIVE, true, {kNormal}, true},
        {"hidden", kHidden | FILE_ATTRIBUTE_ARCHIVE, true, {kNormal, kHidden}, true},
        {"system", kSystem, true, {kNormal, kSystem}, true},
        {"hidden and system", kHidden | kSystem, true, {kNormal, kHidden | kSystem}, true},
        {"hidden, by a read-only entry", kHidden, false, {kNormal, kHidden}, true},
        {"hidden and read-only", kHidden | kReadOnly, true, {kNormal}, false},
        {"read-only", kReadOnly, true, {kNormal}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::removeTree(install);
        ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
        writeFile(at(L"kept.dat"), "old");
        DocumentedAttributes system;
        system.attributes[at(L"kept.dat")] = c.existing;
        const PackageEntry entry =
            c.ownerWrite ? fileEntry("kept.dat", "new") : readOnlyEntry("kept.dat", "new", 3, 0100444u << 16);
        writeFile(package, buildPackage({entry}));

        const Error result = extractPackage(openPackageForTest(), narrow(install), windowsTarget({}, system.calls()));
        EXPECT_EQ(system.askedAttributes, c.asked);
        if (c.replaced) {
            EXPECT_FALSE(result) << result.message;
            EXPECT_EQ(readFile(at(L"kept.dat")), "new");
        } else {
            EXPECT_EQ(result.message, "open " + target("kept.dat") + ": " + systemText(ERROR_ACCESS_DENIED));
            EXPECT_EQ(readFile(at(L"kept.dat")), "old");
        }
    }
}

}  // namespace
}  // namespace bm
