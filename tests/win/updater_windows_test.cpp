// The Windows side of the update procedure and the launcher, through their real system
// calls: the process list, opening and terminating processes, the launcher path and the
// launch itself. Wine always sets SYSTEMROOT and never refuses to open a process that
// exists, so those cases are covered by the native tests of the pure functions.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text/command_line.h"
#include "core/program/companion.h"
#include "core/program/launch.h"
#include "harness.h"
#include "win32/launcher.h"
#include "win32/system/error_text.h"
#include "win32/updater/updater_windows.h"

namespace bm::test {
namespace {

const std::wstring kPrograms = BM_TEST_PROGRAM_DIR;

RunningProgram startIdle(const std::wstring& executable, const std::wstring& workingDirectory) {
    return startProgram(executable, buildCommandLine(executable, {L"60"}), workingDirectory);
}

DWORD exitCodeAfterEnd(const RunningProgram& program, DWORD milliseconds) {
    if (WaitForSingleObject(program.process.get(), milliseconds) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(program.process.get(), &code);
    return code;
}

TEST(SystemProcessControl, ListsProcessesByFileNameAndStopsThemByIdentifier) {
    TempDirectory work;
    RunningProgram companion = startIdle(kPrograms + L"\\BrindlemarkSR.exe", work.path);
    ASSERT_TRUE(companion.result.started);

    const ProcessControl control = systemProcessControl();
    const auto processes = control.takeSnapshot();
    ASSERT_TRUE(processes.has_value());
    const auto listed = std::find_if(processes->begin(), processes->end(),
                                     [&](const ProcessEntry& entry) { return entry.id == companion.processId; });
    ASSERT_NE(listed, processes->end());
    EXPECT_EQ(listed->executableName, "BrindlemarkSR.exe");  // the file name alone, case kept

    const Error missing = control.stop(0x7ffffff0);  // no such process
    EXPECT_EQ(missing.message, systemMessage(ERROR_INVALID_PARAMETER));

    EXPECT_FALSE(control.stop(companion.processId)) << "a process that exists";
    EXPECT_EQ(exitCodeAfterEnd(companion, 5000), 0u);
}

// Wine never fails to open a process without saying why; Windows may.
TEST(SystemProcessControl, AFailedOpenReadsAsTheSystemsTextOrInvalidArgument) {
    EXPECT_EQ(processOpenError(0).message, "invalid argument");
    EXPECT_EQ(processOpenError(ERROR_ACCESS_DENIED).message, systemMessage(ERROR_ACCESS_DENIED));
}

TEST(KillBrindlemarkProcess, StopsEveryExactNameAndNothingElse) {
    TempDirectory work;
    const std::wstring original = kPrograms + L"\\BrindlemarkSR.exe";
    const std::wstring otherCase = work / L"brindlemarksr.exe";
    const std::wstring suffixed = work / L"BrindlemarkSR.exe.exe";
    ASSERT_TRUE(CreateDirectoryW((work / L"sub").c_str(), nullptr));
    const std::wstring elsewhereCopy = work / L"sub\\BrindlemarkSR.exe";  // the same name in another folder
    ASSERT_TRUE(CopyFileW(original.c_str(), elsewhereCopy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(original.c_str(), otherCase.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(original.c_str(), suffixed.c_str(), FALSE));

    RunningProgram first = startIdle(original, work.path);
    RunningProgram second = startIdle(elsewhereCopy, work.path);
    RunningProgram lowerCase = startIdle(otherCase, work.path);
    RunningProgram withSuffix = startIdle(suffixed, work.path);
    for (const RunningProgram* program : {&first, &second, &lowerCase, &withSuffix}) {
        ASSERT_TRUE(program->result.started) << program->result.startError;
    }

    killBrindlemarkProcess();

    EXPECT_EQ(exitCodeAfterEnd(first, 5000), 0u);
    EXPECT_EQ(exitCodeAfterEnd(second, 5000), 0u);
    EXPECT_EQ(exitCodeAfterEnd(lowerCase, 500), static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(exitCodeAfterEnd(withSuffix, 0), static_cast<DWORD>(STILL_ACTIVE));
}

TEST(Launcher, TakesRundll32FromTheSystemFolder) {
    wchar_t root[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"SYSTEMROOT", root, MAX_PATH), 0u);
    const std::string launcher = systemLauncherPath();
    EXPECT_EQ(launcher, narrow(root) + "\\System32\\rundll32.exe");
    EXPECT_TRUE(fileExists(widen(launcher)));
}

// Folder names in the ANSI code page (1252 here) and outside it: each application is
// started for real, the ones outside through their short spelling.
TEST(Launcher, StartsTheTargetThroughTheShellFromFoldersOfAnyName) {
    const wchar_t* folders[] = {L"My App", L"caf\u00e9", L"\u5e94\u7528 App", L"\u0141\u00f3d\u017a"};
    for (const wchar_t* folder : folders) {
        SCOPED_TRACE(narrow(folder));
        TempDirectory work;
        const std::wstring appFolder = work / folder + L"\\";
        ASSERT_TRUE(CreateDirectoryW(appFolder.c_str(), nullptr));
        const std::wstring app = appFolder + L"Tool Box.exe";
        ASSERT_TRUE(CopyFileW((kPrograms + L"\\sample_app.exe").c_str(), app.c_str(), FALSE));

        const ShellTarget target = shellTarget(narrow(app));
        ASSERT_FALSE(target.error) << target.error.message;
        const bool fits = fitsAnsiCodePage(app);
        EXPECT_EQ(target.path == narrow(app), fits) << target.path;  // the short spelling only where needed
        EXPECT_TRUE(fitsAnsiCodePage(widen(target.path)));
        const Error launched = launchWithShell(systemLauncherPath(), target.path);
        EXPECT_FALSE(launched) << launched.message;
        bool started = false;
        for (int tries = 0; tries < 200 && !started; ++tries) {
            started = fileExists(appFolder + L"started.txt");
            if (!started) Sleep(50);
        }
        ASSERT_TRUE(started);
        const std::string quotedApp = bm::quoteArgument(target.path);  // one argument, blanks and all
        EXPECT_NE(readFile(appFolder + L"started.txt").find(quotedApp), std::string::npos);
    }
}

// A volume without short names (or one that cannot give them): nothing is handed to the
// shell, and the reason is told. A path in the code page never asks.
TEST(Launcher, APathTheShellCannotTakeIsAFailureThatSaysWhy) {
    const std::string outside = narrow(L"C:\\\u5e94\u7528\\Brindlemark.exe");
    int asked = 0;
    const ShortPathCall noShortNames = [&asked](const std::wstring& path, std::wstring& shortPath) {
        ++asked;
        shortPath = path;  // what GetShortPathNameW gives where the volume made none
        return Error();
    };
    const ShellTarget unchanged = shellTarget(outside, noShortNames);
    EXPECT_EQ(unchanged.path, "");
    EXPECT_EQ(unchanged.error.message,
              "Cannot start up " + outside +
                  ": the shell takes only paths in the system's ANSI code page, and the volume gives this one no "
                  "short name that fits it");
    const ShortPathCall missing = [](const std::wstring&, std::wstring&) { return systemError(ERROR_FILE_NOT_FOUND); };
    EXPECT_EQ(shellTarget(outside, missing).error.message,
              "Cannot start up " + outside + ": " + systemMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(asked, 1);

    const std::string inside = narrow(L"C:\\caf\u00e9\\Brindlemark.exe");
    const ShellTarget direct = shellTarget(inside, noShortNames);
    EXPECT_FALSE(direct.error);
    EXPECT_EQ(direct.path, inside);
    EXPECT_EQ(asked, 1);
}

TEST(Launcher, AMissingLauncherIsAnErrorValue) {
    TempDirectory work;  // a SYSTEMROOT-like folder without the program
    ASSERT_TRUE(CreateDirectoryW((work / L"System32").c_str(), nullptr));
    const std::string missing = narrow(work / L"System32\\rundll32.exe");
    const Error failed = launchWithShell(missing, "C:\\x.exe");
    EXPECT_EQ(failed.message, "start " + missing + ": " + systemMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(launchWithShell("", "C:\\x.exe").failed());
}

// The quoting must give back each argument when the system splits the command line.
TEST(Launcher, QuotedCommandLinesSplitBackIntoTheirArguments) {
    const std::vector<std::string> arguments = {
        R"(C:\Windows\System32\rundll32.exe)",
        "url.dll,FileProtocolHandler",
        R"(C:\Program Files\App\App.exe)",
        "",
        "tab\there",
        R"(say "hi")",
        R"(a\"b)",
        R"(ends with\)",
        R"(two blanks\\ \\)",
        R"(\\server\share\x)",
        R"(quote"inside)",
        "caf\xC3\xA9 \xE3\x82\xA2",
    };
    const std::wstring line = widen(bm::buildCommandLine(arguments));
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    back.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) back.push_back(narrow(split[i]));
    LocalFree(split);
    EXPECT_EQ(back, arguments) << narrow(line);
}

}  // namespace
}  // namespace bm::test
