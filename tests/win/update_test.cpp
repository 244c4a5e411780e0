// The whole updater, started as a user starts it: a running companion process is
// stopped, the package is extracted over an install directory, the outcome is logged and
// the updated application really starts. Packages come from make_packages.py; the
// application is sample_app.exe, which leaves started.txt next to itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip/zip_reader_messages.h"
#include "harness.h"

namespace bm::test {
namespace {

const std::wstring kUpdater = BM_TEST_UPDATER_EXE;
const std::wstring kPrograms = BM_TEST_PROGRAM_DIR;
const std::wstring kPackages = kPrograms + L"\\packages";

// The sample application starts after the updater has asked the shell for it: give it time.
bool waitForFile(const std::wstring& path, DWORD milliseconds) {
    for (DWORD waited = 0;; waited += 50) {
        if (fileExists(path)) return true;
        if (waited >= milliseconds) return false;
        Sleep(50);
    }
}

std::vector<std::wstring> updateArguments(const std::wstring& package, const std::wstring& instDir) {
    return {L"-bundle", package, L"-inst-dir", instDir, L"-app-name", L"Brindlemark"};
}

RunningProgram startCompanion(const std::wstring& executable, const std::wstring& workingDirectory) {
    // It ends by itself after 60 s should nobody stop it; the harness kills it on every path anyway.
    return startProgram(executable, buildCommandLine(executable, {L"60"}), workingDirectory);
}

TEST(Update, StopsTheCompanionInstallsThePackageAndStartsTheApplication) {
    TempDirectory work;
    const std::wstring instDir = work / L"Brindlemark Install";  // a blank in the path
    ASSERT_TRUE(CreateDirectoryW(instDir.c_str(), nullptr));
    writeFile(instDir + L"\\version.txt", "1.0\n");

    RunningProgram companion = startCompanion(kPrograms + L"\\BrindlemarkSR.exe", work.path);
    ASSERT_TRUE(companion.result.started) << companion.result.startError;

    const RunResult run = runProgram(kUpdater, updateArguments(kPackages + L"\\update.zip", instDir), work.path);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.standardError, "");

    // Stopped by the updater with exit code 0 (running out its time gives 3).
    ASSERT_EQ(WaitForSingleObject(companion.process.get(), 5000), WAIT_OBJECT_0);
    DWORD companionExit = 99;
    GetExitCodeProcess(companion.process.get(), &companionExit);
    EXPECT_EQ(companionExit, 0u);

    const std::string executable = narrow(instDir) + "\\Brindlemark.exe";
    EXPECT_EQ(logEntryTexts(readFile(work / L"updater.log")),
              (std::vector<std::string>{"Autoupdater Started...", "Running the updater script",
                                        "Updater Script Success", "Starting up " + executable}));
    EXPECT_EQ(readFile(instDir + L"\\version.txt"), "2.0\n");
    EXPECT_EQ(readFile(instDir + L"\\data\\readme.txt").substr(0, 25), "Installed by the update.\n");

    // The extracted application ran, from its path with the blank, given as one argument.
    ASSERT_TRUE(waitForFile(instDir + L"\\started.txt", 10000));
    const std::string commandLine = readFile(instDir + L"\\started.txt");
    EXPECT_NE(commandLine.find("\"" + executable + "\""), std::string::npos) << commandLine;
}

// A folder whose name the ANSI code page cannot hold: the shell is handed the short
// spelling, and the log still names the path as given.
TEST(Update, StartsTheApplicationInAFolderOutsideTheAnsiCodePage) {
    TempDirectory work;
    const std::wstring instDir = work / L"\u5e94\u7528 App";
    const RunResult run = runProgram(kUpdater, updateArguments(kPackages + L"\\update.zip", instDir), work.path);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(
        logEntryTexts(readFile(work / L"updater.log")),
        (std::vector<std::string>{"Autoupdater Started...", "Running the updater script", "Updater Script Success",
                                  "Starting up " + narrow(instDir) + "\\Brindlemark.exe"}));
    EXPECT_TRUE(waitForFile(instDir + L"\\started.txt", 10000));
}

TEST(Update, ADamagedPackageIsReportedAndNothingStarts) {
    TempDirectory work;
    const std::wstring instDir = work / L"Brindlemark Install";
    ASSERT_TRUE(CreateDirectoryW(instDir.c_str(), nullptr));
    // An installed application that would leave its marker if anything started it.
    ASSERT_TRUE(CopyFileW((kPrograms + L"\\sample_app.exe").c_str(), (instDir + L"\\Brindlemark.exe").c_str(), FALSE));

    const RunResult run = runProgram(kUpdater, updateArguments(kPackages + L"\\damaged.zip", instDir), work.path);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(logEntryTexts(readFile(work / L"updater.log")),
              (std::vector<std::string>{"Autoupdater Started...", "Running the updater script", "Error!", kChecksum}));
    EXPECT_EQ(readFile(instDir + L"\\version.txt"), "2.0\n");  // entries before the damage stay
    EXPECT_FALSE(waitForFile(instDir + L"\\started.txt", 1500));
}

TEST(Update, WithoutAPackageNothingHappens) {
    for (const std::vector<std::wstring>& arguments :
         {std::vector<std::wstring>{},
          std::vector<std::wstring>{L"-bundle=", L"-inst-dir", L"x", L"-app-name", L"y"}}) {
        TempDirectory work;
        const RunResult run = runProgram(kUpdater, arguments, work.path);
        ASSERT_TRUE(run.started) << run.startError;
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(logEntryTexts(readFile(work / L"updater.log")),
                  (std::vector<std::string>{"Autoupdater Started...", "Bundle param is empty"}));
        EXPECT_FALSE(fileExists(work / L"x"));
    }
}

TEST(Update, ClosingTheWindowDuringExtractionLetsTheExtractionFinish) {
    TempDirectory work;
    const std::wstring instDir = work / L"Brindlemark Install";
    const std::wstring package = kPackages + L"\\big.zip";
    RunningProgram updater =
        startProgram(kUpdater, buildCommandLine(kUpdater, updateArguments(package, instDir)), work.path);
    ASSERT_TRUE(updater.result.started) << updater.result.startError;

    // Extraction has begun once its first entry is on disk. The window is made on the
    // main thread meanwhile; on a slow (emulated or busy) machine it may still be on its
    // way then.
    ASSERT_TRUE(waitForFile(instDir + L"\\begin.txt", 20000));
    const HWND window = waitForProcessWindow(updater.processId, "myWindowClass", 20000);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(fileExists(instDir + L"\\end.txt")) << "the package is too small to close the window in time";
    PostMessageW(window, WM_CLOSE, 0, 0);

    // The window goes at once; the process lives on until the extraction is done.
    for (int tries = 0; IsWindow(window) && tries < 100; ++tries) Sleep(20);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(WaitForSingleObject(updater.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the updater ended before its extraction did";

    const RunResult run = finishProgram(updater, 60000);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(readFile(instDir + L"\\end.txt"), "last entry\n");
    for (int number = 0; number < BM_TEST_BIG_PACKAGE_FILES; ++number) {
        wchar_t name[32];
        ASSERT_GT(swprintf(name, 32, L"\\files\\%02d\\f%04d.bin", number / 100, number), 0);
        WIN32_FILE_ATTRIBUTE_DATA file{};
        ASSERT_TRUE(GetFileAttributesExW((instDir + name).c_str(), GetFileExInfoStandard, &file)) << narrow(name);
        EXPECT_EQ(file.nFileSizeLow, 4096u) << narrow(name);
    }
    EXPECT_EQ(
        logEntryTexts(readFile(work / L"updater.log")),
        (std::vector<std::string>{"Autoupdater Started...", "Running the updater script", "Updater Script Success",
                                  "Starting up " + narrow(instDir) + "\\Brindlemark.exe"}));
}

// A package holding one file 15,000 levels down, a name of 30,008 characters: the levels
// are created in a loop, and the update ends at once with a clean log either way.
//
// On Windows the file is written. Wine hands every name to Linux, whose paths end at
// 4,096 bytes: the levels past that are still created (each below its parent's handle),
// but the file's own open by its full name fails, with Wine's "General failure." for
// Linux's "name too long". The install directory starts a little below that length
// (in three-byte characters), for two reasons: Wine resolves the whole Unix path of every
// directory it creates while the path fits, so the first 2,000 one-letter levels would
// cost it minutes whatever the updater does; and a longer one would not leave the whole
// path within the system's 32,767 characters. tests/win/deep_name_case.sh runs this case
// in a folder it removes from Linux afterwards, and counts the levels created. Under an
// emulator the package is 1,500 levels deep (BM_TEST_DEEP_LEVELS): Wine's own work for a
// level grows with its depth there, and 15,000 would take hours.
TEST(UpdateDeepName, AFileFifteenThousandLevelsDownEndsTheUpdateCleanly) {
    const char* deepDir = std::getenv("BM_TEST_DEEP_DIR");
    if (!deepDir) GTEST_SKIP() << "tests/win/deep_name_case.sh runs this case in a folder it removes from Linux";
    const std::wstring work = widen(deepDir);
    std::wstring instDir = work + L"\\inst";
    const std::wstring padding = L"\\" + std::wstring(100, L'\x6F22');  // 301 bytes of UTF-8
    while (narrow(instDir + padding).size() < 4000) instDir += padding;

    // 150 s of the host's processor time, scaled for an emulated processor.
    const char* scale = std::getenv("BM_TEST_TIME_SCALE");
    const DWORD timeScale = scale ? static_cast<DWORD>(std::max(1L, std::strtol(scale, nullptr, 10))) : 1;
    const RunResult run =
        runProgram(kUpdater, updateArguments(kPackages + L"\\deep.zip", instDir), work, 150000 * timeScale);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);

    std::string file = narrow(instDir);
    for (int level = 0; level < BM_TEST_DEEP_LEVELS; ++level) file += "\\a";
    file += "\\deep.txt";
    const std::vector<std::string> log = logEntryTexts(readFile(work + L"\\updater.log"));
    const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (underWine) {
        EXPECT_EQ(log, (std::vector<std::string>{"Autoupdater Started...", "Running the updater script", "Error!",
                                                 "open " + file + ": " + systemText(ERROR_GEN_FAILURE)}));
    } else {
        EXPECT_EQ(log, (std::vector<std::string>{"Autoupdater Started...", "Running the updater script",
                                                 "Updater Script Success",
                                                 "Starting up " + narrow(instDir) + "\\Brindlemark.exe"}));
        EXPECT_EQ(readFile(L"\\\\?\\" + widen(file)), "deep\n");
    }
}

}  // namespace
}  // namespace bm::test
