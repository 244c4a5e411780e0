// Shows the progress window in a process of its own, for tests that inspect it from
// outside. Ends when the window is destroyed. With the argument --twice it then calls
// EnterLoop a second time, which finds its window class registered already.
//
// The system menu cannot be read from another process, so a second thread reports the
// state of the close command on standard output once the window is shown:
// "close-command-state=<GetMenuState result>", or "close-command-state=no-system-menu"
// where the system gives a window without WS_SYSMENU no system menu at all (Wine does);
// then "common-controls=<path of the comctl32.dll the bar came from>".
#include <windows.h>

#include <string>
#include <thread>

#include "win32/trayhost/trayhost.h"

namespace {

void reportCloseCommandState() {
    for (int attempt = 0; attempt < 300; ++attempt) {
        HWND hwnd = FindWindowA("myWindowClass", nullptr);
        DWORD owner = 0;
        if (hwnd != nullptr) GetWindowThreadProcessId(hwnd, &owner);
        if (hwnd != nullptr && owner == GetCurrentProcessId() && IsWindowVisible(hwnd)) {
            HMENU systemMenu = GetSystemMenu(hwnd, FALSE);
            const std::string state = systemMenu == nullptr
                                          ? "no-system-menu"
                                          : std::to_string(GetMenuState(systemMenu, SC_CLOSE, MF_BYCOMMAND));
            char controls[MAX_PATH] = {};
            GetModuleFileNameA(GetModuleHandleA("comctl32.dll"), controls, MAX_PATH);
            const std::string line =
                "close-command-state=" + state + "\n" + "common-controls=" + std::string(controls) + "\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            return;
        }
        Sleep(50);
    }
}

}  // namespace

int main() {
    std::thread(reportCloseCommandState).detach();
    bm::EnterLoop();
    if (std::string(GetCommandLineA()).find("--twice") != std::string::npos) bm::EnterLoop();
    return 0;
}
