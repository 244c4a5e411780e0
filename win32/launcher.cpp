#include "win32/launcher.h"

#include <windows.h>

#include <optional>

#include "core/launch.h"
#include "win32/system/error_text.h"
#include "win32/system/handle.h"
#include "win32/system/wide_path.h"

namespace bm {

namespace {

std::optional<std::string> environmentValue(const wchar_t* name) {
    SetLastError(0);
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    if (length == 0 || length >= needed) return std::string();  // changed meanwhile: treat as unusable
    value.resize(length);
    return fromWide(value);
}

std::string systemDirectory() {
    const UINT needed = GetSystemDirectoryW(nullptr, 0);
    if (needed == 0) return {};
    std::wstring directory(needed, L'\0');
    const UINT length = GetSystemDirectoryW(directory.data(), needed);
    if (length == 0 || length >= needed) return {};
    directory.resize(length);
    return fromWide(directory);
}

}  // namespace

std::string systemLauncherPath() {
    const std::optional<std::string> systemRoot = environmentValue(L"SYSTEMROOT");
    const std::optional<std::string_view> root =
        systemRoot ? std::optional<std::string_view>(*systemRoot) : std::nullopt;
    return launcherPath(root, systemDirectory());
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
