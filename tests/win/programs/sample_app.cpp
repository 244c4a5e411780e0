// A stand-in for the installed application: when started it records that it ran by
// writing its command line (UTF-8) to "started.txt" next to its own executable, then
// ends. Tests and the demo read that marker as soon as it exists, so it is written
// under another name and renamed when whole: a reader never sees it half written.

#include <windows.h>

#include <string>

#include "win32/system/handle.h"

int main() {
    wchar_t self[4096];
    const DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (length == 0 || length >= std::size(self)) return 1;
    std::wstring marker(self, length);
    marker.resize(marker.find_last_of(L"\\/") + 1);
    marker += L"started.txt";

    const wchar_t* commandLine = GetCommandLineW();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? static_cast<std::size_t>(bytes - 1) : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, text.data(), bytes, nullptr, nullptr);

    const std::wstring partial = marker + L".part";
    {
        bm::FileHandle file(
            CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return 1;
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size())
            return 1;
    }  // closed before the rename
    return MoveFileExW(partial.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
