#include "harness.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "core/text/command_line.h"

namespace bm::test {
namespace {

// Takes whatever the pipe holds right now, without blocking. False once the writer is gone
// and the pipe is empty.
bool drainPipe(const FileHandle& pipe, std::string& into) {
    if (!pipe) return false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        char buffer[4096];
        DWORD got = 0;
        DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
        if (!ReadFile(pipe.get(), buffer, want, &got, nullptr) || got == 0) return false;
        into.append(buffer, got);
    }
}

// A pipe whose write end the child inherits and whose read end it does not.
bool makeInheritedPipe(FileHandle& readEnd, FileHandle& writeEnd) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 1 << 16)) return false;
    readEnd.reset(read);
    writeEnd.reset(write);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

RunningProgram& RunningProgram::operator=(RunningProgram&& other) noexcept {
    if (this != &other) {
        stopIfRunning();
        process = std::move(other.process);
        processId = std::exchange(other.processId, 0);
        outputPipe = std::move(other.outputPipe);
        errorPipe = std::move(other.errorPipe);
        result = std::move(other.result);
    }
    return *this;
}

RunningProgram::~RunningProgram() { stopIfRunning(); }

void RunningProgram::stopIfRunning() {
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
    }
}

std::wstring quoteArgument(std::wstring_view argument) { return widen(bm::quoteArgument(narrow(argument))); }

std::wstring buildCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments) {
    std::vector<std::string> parts{narrow(program)};
    for (const std::wstring& argument : arguments) parts.push_back(narrow(argument));
    return widen(bm::buildCommandLine(parts));
}

RunningProgram startProgram(const std::wstring& program, const std::wstring& commandLine,
                            const std::wstring& workingDirectory) {
    RunningProgram running;
    FileHandle outputWrite;
    FileHandle errorWrite;
    if (!makeInheritedPipe(running.outputPipe, outputWrite) || !makeInheritedPipe(running.errorPipe, errorWrite)) {
        running.result.startError = GetLastError();
        return running;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    FileHandle nullInput(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullInput ? nullInput.get() : nullptr;
    startup.hStdOutput = outputWrite.get();
    startup.hStdError = errorWrite.get();

    std::wstring mutableLine = commandLine;  // CreateProcessW may write into it
    PROCESS_INFORMATION info{};
    BOOL created = CreateProcessW(program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &info);
    DWORD createError = GetLastError();
    // The child holds its own copies now; ours must go, or the pipes never report the end.
    outputWrite.reset();
    errorWrite.reset();
    nullInput.reset();
    const KernelHandle thread(info.hThread);
    if (!created) {
        running.result.startError = createError;
        return running;
    }
    running.process.reset(info.hProcess);
    running.processId = info.dwProcessId;
    running.result.started = true;
    return running;
}

RunResult finishProgram(RunningProgram& running, DWORD timeoutMilliseconds) {
    if (running.process) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMilliseconds;
        for (;;) {
            drainPipe(running.outputPipe, running.result.standardOutput);
            drainPipe(running.errorPipe, running.result.standardError);
            if (WaitForSingleObject(running.process.get(), 10) == WAIT_OBJECT_0) break;
            if (GetTickCount64() >= deadline) {
                running.result.timedOut = true;
                TerminateProcess(running.process.get(), 1);
                WaitForSingleObject(running.process.get(), 5000);
                break;
            }
        }
        // What the program wrote before it ended is still in the pipes. A program it started
        // may hold the write ends, so only what is there now is taken.
        drainPipe(running.outputPipe, running.result.standardOutput);
        drainPipe(running.errorPipe, running.result.standardError);
        DWORD code = 0;
        GetExitCodeProcess(running.process.get(), &code);
        running.result.exitCode = code;
    }
    running.process.reset();
    running.outputPipe.reset();
    running.errorPipe.reset();
    return running.result;
}

RunResult runProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const std::wstring& workingDirectory, DWORD timeoutMilliseconds) {
    RunningProgram running = startProgram(program, buildCommandLine(program, arguments), workingDirectory);
    return finishProgram(running, timeoutMilliseconds);
}

TempDirectory::TempDirectory() {
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    std::wstring root(base, length);
    if (!root.empty() && root.back() == L'\\') root.pop_back();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::wstring candidate = root + L"\\bm_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                 std::to_wstring(counter++) + L"_" + std::to_wstring(GetTickCount64() % 100000);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDirectory::~TempDirectory() { removeTree(path); }

void removeTree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    if (const FindHandle search{FindFirstFileW((path + L"\\*").c_str(), &found)}) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") removeTree(path + L"\\" + name);
        } while (FindNextFileW(search.get(), &found));
    }
    RemoveDirectoryW(path.c_str());
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> logEntryTexts(std::string_view log) {
    constexpr std::string_view kHeader = "0000/00/00 00:00:00 ";  // '0': any digit
    std::vector<std::string> texts;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "an entry without its line end in: " << log;
            end = log.size();
        }
        const std::string_view line = log.substr(start, end - start);
        bool stamped = line.size() >= kHeader.size();
        for (std::size_t i = 0; stamped && i < kHeader.size(); ++i) {
            stamped = kHeader[i] == '0' ? line[i] >= '0' && line[i] <= '9' : line[i] == kHeader[i];
        }
        EXPECT_TRUE(stamped) << "a line without its time stamp: " << line;
        texts.emplace_back(stamped ? line.substr(kHeader.size()) : line);
        start = end + 1;
    }
    return texts;
}

std::string readFile(const std::wstring& path) {
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    return content;
}

void writeFile(const std::wstring& path, std::string_view content) {
    FileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw std::runtime_error("cannot create " + narrow(path));
    DWORD written = 0;
    const BOOL ok = WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    file.reset();
    if (!ok || written != content.size()) throw std::runtime_error("cannot write " + narrow(path));
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string systemText(DWORD code) {
    wchar_t buffer[300];
    DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                 MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 300, nullptr);
    while (units > 0 && (buffer[units - 1] == L'\r' || buffer[units - 1] == L'\n')) --units;
    return narrow(std::wstring_view(buffer, units));
}

namespace {

struct WindowSearch {
    DWORD processId;
    const char* className;
    bool visibleOnly;
    HWND found;
};

BOOL CALLBACK matchProcessWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner != search->processId || std::string(className) != search->className) return TRUE;
    if (search->visibleOnly && !IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

HWND findProcessWindow(DWORD processId, const char* className, bool visibleOnly) {
    WindowSearch search{processId, className, visibleOnly, nullptr};
    EnumWindows(matchProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND waitForProcessWindow(DWORD processId, const char* className, DWORD timeoutMilliseconds) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMilliseconds;
    do {
        if (HWND found = findProcessWindow(processId, className, true)) return found;
        Sleep(50);
    } while (GetTickCount64() < deadline);
    return nullptr;
}

}  // namespace bm::test
