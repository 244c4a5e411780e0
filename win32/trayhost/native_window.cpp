#include "win32/trayhost/native_window.h"

#include "core/program/window_geometry.h"

const char g_szClassName[] = "myWindowClass";

namespace {

constexpr const char* kCaption = "Larkspire";
constexpr const char* kStatusText = "Installing Update...";
constexpr const char* kProgressBarClass = "msctls_progress32";  // common controls 6, through the manifest
constexpr DWORD kMarqueeStyle = 0x08;                           // PBS_MARQUEE
constexpr UINT kSetMarquee = WM_USER + 10;                      // PBM_SETMARQUEE
constexpr WORD kIconGroup = 2;                                  // the executable's icon

void showFailure(const char* text) { MessageBoxA(nullptr, text, "Error!", MB_OK | MB_ICONEXCLAMATION); }

}  // namespace

void native_loop() {
    // The result is of no use to anyone: the window is gone either way.
    (void)WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWNORMAL);
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int nCmdShow) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = 0;
    windowClass.lpfnWndProc = WndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = hInstance;
    // The executable's own icon group, shared (the system frees it with the module). A
    // module without it gives no icon, and the class then has none, which is fine.
    windowClass.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(kIconGroup));
    windowClass.hIconSm =
        static_cast<HICON>(LoadImageA(hInstance, MAKEINTRESOURCEA(kIconGroup), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = g_szClassName;
    if (RegisterClassExA(&windowClass) == 0) {
        showFailure("Window Registration Failed!");
        return 0;
    }

    HWND hwnd =
        CreateWindowExA(WS_EX_CLIENTEDGE, g_szClassName, kCaption, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                        bm::kProgressWindowWidth, bm::kProgressWindowHeight, nullptr, nullptr, hInstance, nullptr);
    if (hwnd == nullptr) {
        showFailure("Window Creation Failed!");
        return 0;
    }

    // No close command for the user: the update must not be interrupted from the window.
    EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);

    RECT client{};
    GetClientRect(hwnd, &client);
    const int clientWidth = client.right;
    const int clientHeight = client.bottom;

    const bm::Placement bar = bm::progressBarPlacement(clientWidth, clientHeight, GetSystemMetrics(SM_CYVSCROLL));
    HWND progressBar = CreateWindowExA(0, kProgressBarClass, nullptr, WS_CHILD | WS_VISIBLE | kMarqueeStyle, bar.x,
                                       bar.y, bar.width, bar.height, hwnd, nullptr, hInstance, nullptr);
    // Without a bar the window still shows its text; the marquee message then goes nowhere.
    SendMessageA(progressBar, kSetMarquee, 1, 0);

    const bm::Point corner = bm::centredWindowPosition(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                                       clientWidth, clientHeight);
    SetWindowPos(hwnd, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

    ShowWindow(hwnd, nCmdShow);
    UpdateWindow(hwnd);

    MSG message{};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: {
        RECT updateRect;
        if (GetUpdateRect(hwnd, &updateRect, FALSE)) {
            PAINTSTRUCT paint;
            BeginPaint(hwnd, &paint);
            UpdateGraph(hwnd, paint.hdc);
            EndPaint(hwnd, &paint);
        }
        return 0;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

void UpdateGraph(HWND hwnd, HDC hdc) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const bm::Rectangle place = bm::statusTextRectangle(client.right, client.bottom);
    RECT text{place.left, place.top, place.right, place.bottom};
    DrawTextA(hdc, kStatusText, -1, &text, DT_SINGLELINE | DT_CENTER);
}
