#pragma once
// Runs programs as a user would: CreateProcessW with a command line and a working
// directory, standard output and standard error captured through pipes, a timeout after
// which the program is killed. Every handle it opens is held by an owner of
// win32/system/handle.h, so each is closed on every path.
//
// Paths of the build (generated): BM_TEST_UPDATER_EXE, BM_TEST_BUILD_DIR,
// BM_TEST_PROGRAM_DIR (helper programs built from tests/win/programs/), BM_TEST_SOURCE_DIR,
// BM_TEST_FIXTURE_DIR, all wide string literals of Windows paths.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "win32/system/handle.h"
#include "win_test_paths.h"

namespace bm::test {

struct RunResult {
    bool started = false;  // false: CreateProcessW failed, startError holds its error code
    DWORD startError = 0;
    bool timedOut = false;  // the program was killed after the timeout
    DWORD exitCode = 0;     // the program's exit code (meaningless when not started or timed out)
    std::string standardOutput;
    std::string standardError;
};

// A started program whose outputs are still being collected.
struct RunningProgram {
    KernelHandle process;
    DWORD processId = 0;
    FileHandle outputPipe;  // read ends
    FileHandle errorPipe;
    RunResult result;

    RunningProgram() = default;
    RunningProgram(RunningProgram&& other) noexcept = default;
    RunningProgram& operator=(RunningProgram&& other) noexcept;
    ~RunningProgram();  // kills a program still running; the owners then close its handles

private:
    void stopIfRunning();
};

// The core's quoting (core/text/command_line.h) of one argument, in wide text, so that the
// program's own splitting gives it back.
std::wstring quoteArgument(std::wstring_view argument);

// program arg1 arg2 ..., each part quoted as needed by the core's quoting.
std::wstring buildCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments);

// Starts program with exactly this command line in workingDirectory (empty: the
// caller's). Standard input is the null device.
RunningProgram startProgram(const std::wstring& program, const std::wstring& commandLine,
                            const std::wstring& workingDirectory);

// Collects the outputs until the program ends or the timeout passes (then it is killed).
RunResult finishProgram(RunningProgram& running, DWORD timeoutMilliseconds);

// startProgram + finishProgram with a command line built from program and arguments.
RunResult runProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const std::wstring& workingDirectory, DWORD timeoutMilliseconds = 30000);

// A fresh, empty directory under the system's temporary folder, removed with its
// contents when the object goes.
struct TempDirectory {
    std::wstring path;  // no trailing backslash
    TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory();
    std::wstring operator/(std::wstring_view name) const { return path + L"\\" + std::wstring(name); }
};

// Removes a file or a directory tree; missing is fine.
void removeTree(const std::wstring& path);

// Whole-file helpers for fixtures and results. readFile gives "" for a missing file;
// fileExists tells the two apart.
bool fileExists(const std::wstring& path);
std::string readFile(const std::wstring& path);
void writeFile(const std::wstring& path, std::string_view content);

// The texts of a log's entries, each without its time stamp. Every line must end with a
// line feed and begin with "YYYY/MM/DD hh:mm:ss ": a line that does not fails the test and
// is given whole. No regular expression: the library's matcher recurses once per
// character, and an entry naming a deep file is 30,000 characters long.
std::vector<std::string> logEntryTexts(std::string_view log);

// UTF-8 <-> UTF-16 for messages and paths in tests.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// FormatMessageW's English text for a system error code, line breaks trimmed: tests
// compare with this, never with literal wording.
std::string systemText(DWORD code);

// A top-level window of one process with this class name ("#32770" for a message box),
// visible ones only when asked; other tests may show theirs at the same time.
HWND findProcessWindow(DWORD processId, const char* className, bool visibleOnly);

// findProcessWindow (visible ones only), retried until the timeout passes.
HWND waitForProcessWindow(DWORD processId, const char* className, DWORD timeoutMilliseconds);

}  // namespace bm::test
