#include "win32/launcher.h"

#include <windows.h>

#include <optional>

#include "core/program/launch.h"
#include "win32/system/error_text.h"
#include "win32/system/handle.h"
#include "win32/system/sized_text.h"
#include "win32/system/wide_path.h"

namespace bm {

namespace {

std::optional<std::string> environmentValue(const wchar_t* name) {
    SetLastError(0);
    const std::optional<std::wstring> value =
        readSizedText([name](wchar_t* buffer, DWORD size) { return GetEnvironmentVariableW(name, buffer, size); });
    if (value) return fromWide(*value);
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // empty, or unreadable: either way no directory
}

std::string systemDirectory() {
    const std::optional<std::wstring> directory =
        readSizedText([](wchar_t* buffer, DWORD size) { return DWORD{GetSystemDirectoryW(buffer, size)}; });
    return directory ? fromWide(*directory) : std::string();
}

}  // namespace

std::string systemLauncherPath() {
    const std::optional<std::string> systemRoot = environmentValue(L"SYSTEMROOT");
    const std::optional<std::string_view> root =
        systemRoot ? std::optional<std::string_view>(*systemRoot) : std::nullopt;
    return launcherPath(root, systemDirectory());
}

bool fitsAnsiCodePage(std::wstring_view text) {
    if (text.empty()) return true;
    // Where the ANSI code page is UTF-8 every text fits (and the call takes no flags).
    if (GetACP() == CP_UTF8) return true;
    const int length = static_cast<int>(text.size());  // a path, far below int's range
    std::string ansi(text.size() * 2, '\0');           // no ANSI code page uses more than two bytes a character
    BOOL usedDefault = FALSE;
    const int converted = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, ansi.data(),
                                              static_cast<int>(ansi.size()), nullptr, &usedDefault);
    if (converted <= 0 || usedDefault) return false;
    std::wstring back(text.size(), L'\0');
    const int restored = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), converted, back.data(),
                                             static_cast<int>(back.size()));
    return restored == length && back == text;
}

Error systemShortPath(const std::wstring& path, std::wstring& shortPath) {
    shortPath.clear();
    std::optional<std::wstring> spelling =
        readSizedText([&path](wchar_t* buffer, DWORD size) { return GetShortPathNameW(path.c_str(), buffer, size); });
    if (!spelling) {
        const DWORD error = GetLastError();
        return systemError(error != 0 ? error : ERROR_GEN_FAILURE);
    }
    shortPath = std::move(*spelling);
    return {};
}

ShellTarget shellTarget(const std::string& executablePath, const ShortPathCall& shortPath) {
    ShellTarget result;
    const std::optional<std::wstring> wide = toWide(executablePath);
    if (!wide || fitsAnsiCodePage(*wide)) {
        result.path = executablePath;  // what cannot be converted at all fails at the launch, as ever
        return result;
    }
    constexpr std::string_view kFailure = "Cannot start up";
    std::wstring spelling;
    if (const Error failed = shortPath(*wide, spelling)) {
        result.error = fileError(kFailure, executablePath, failed);
    } else if (!fitsAnsiCodePage(spelling)) {
        result.error = fileError(kFailure, executablePath,
                                 "the shell takes only paths in the system's ANSI code page, and the volume gives "
                                 "this one no short name that fits it");
    } else {
        result.path = fromWide(spelling);
    }
    return result;
}

Error launchWithShell(const std::string& launcher, const std::string& target) {
    if (launcher.empty()) return Error("start rundll32.exe: no system directory to take it from");

    const std::optional<std::wstring> application = toWide(launcher);
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::optional<std::wstring> commandLine = toWide(launcherCommandLine(launcher, target));
    if (!application || !commandLine) return systemError("start", launcher, ERROR_INVALID_NAME);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(application->c_str(), commandLine->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &created)) {
        return systemError("start", launcher, GetLastError());
    }
    // Not waited for: the application runs on after the updater has ended.
    const KernelHandle process(created.hProcess);
    const KernelHandle thread(created.hThread);
    return {};
}

}  // namespace bm
