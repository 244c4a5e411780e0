// The progress window, shown by a process of its own (window_host.exe calls EnterLoop) and
// inspected from here: class, caption, styles, placement from the live metrics, the
// disabled close command, the bar, the drawn text, and the end on a close request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/program/window_geometry.h"
#include "harness.h"

namespace bm::test {
namespace {

const std::wstring kWindowHost = std::wstring(BM_TEST_PROGRAM_DIR) + L"\\window_host.exe";

RECT clientRectOnScreen(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
    return client;
}

// The screen's pixels in a rectangle, 0x00RRGGBB, row by row.
std::vector<unsigned> capture(const RECT& area) {
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    std::vector<unsigned> pixels(static_cast<std::size_t>(width) * height);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    GdiFlush();
    const unsigned* source = static_cast<const unsigned*>(bits);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = source[i] & 0xFFFFFFu;
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// The status text's extent in the default font of a window's device context.
SIZE statusTextExtent(HWND hwnd) {
    HDC dc = GetDC(hwnd);
    SIZE extent{};
    GetTextExtentPoint32A(dc, "Installing Update...", 20, &extent);
    ReleaseDC(hwnd, dc);
    return extent;
}

struct ChildTextSearch {
    std::string text;
    bool found;
};

BOOL CALLBACK matchChildText(HWND child, LPARAM context) {
    auto* search = reinterpret_cast<ChildTextSearch*>(context);
    char text[128] = {};
    GetWindowTextA(child, text, sizeof text);
    if (search->text == text) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

class ProgressWindow : public ::testing::Test {
protected:
    void start(const std::wstring& commandLine) {
        host = startProgram(kWindowHost, commandLine, L"");
        ASSERT_TRUE(host.result.started) << host.result.startError;
        hwnd = waitForProcessWindow(host.processId, "myWindowClass", 15000);
        ASSERT_NE(hwnd, nullptr) << "no progress window appeared";
    }

    RunningProgram host;  // killed on the way out if a test leaves it running
    HWND hwnd = nullptr;
};

TEST_F(ProgressWindow, IsBuiltPlacedAndDrawnAsItsGeometrySays) {
    ASSERT_NO_FATAL_FAILURE(start(quoteArgument(kWindowHost)));
    char caption[64] = {};
    GetWindowTextA(hwnd, caption, sizeof caption);
    EXPECT_STREQ(caption, "Larkspire");

    // Style 0 (the system may add a caption and clipping), a sunken client edge.
    const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    const LONG exStyle = GetWindowLongA(hwnd, GWL_EXSTYLE);
    EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_POPUP | WS_CHILD), 0)
        << std::hex << style;
    EXPECT_NE(exStyle & WS_EX_CLIENTEDGE, 0) << std::hex << exStyle;

    // Outer size fixed; the corner centred by the client size on the live screen.
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(outer.right - outer.left, kProgressWindowWidth);
    EXPECT_EQ(outer.bottom - outer.top, kProgressWindowHeight);
    const Point corner = centredWindowPosition(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                               client.right, client.bottom);
    EXPECT_EQ(outer.left, corner.x);
    EXPECT_EQ(outer.top, corner.y);

    // The marquee bar, the only child, where the geometry puts it.
    HWND bar = FindWindowExA(hwnd, nullptr, "msctls_progress32", nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(FindWindowExA(hwnd, bar, nullptr, nullptr), nullptr) << "more than one child";
    EXPECT_EQ(GetWindowLongA(bar, GWL_STYLE) & (WS_CHILD | WS_VISIBLE | 0x08 /* PBS_MARQUEE */),
              WS_CHILD | WS_VISIBLE | 0x08);
    EXPECT_EQ(GetDlgCtrlID(bar), 0);
    RECT barRect{};
    GetWindowRect(bar, &barRect);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&barRect), 2);
    const Placement want = progressBarPlacement(client.right, client.bottom, GetSystemMetrics(SM_CYVSCROLL));
    EXPECT_EQ((Placement{barRect.left, barRect.top, barRect.right - barRect.left, barRect.bottom - barRect.top}), want);

    // The text, read back from the screen: centred across the client width, its line
    // starting 10 pixels below the client's top, nothing drawn above it.
    // Other tests' windows and message boxes may show at the same place meanwhile: this one
    // goes on top of them first.
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Sleep(300);  // let the paint reach the screen
    const RECT onScreen = clientRectOnScreen(hwnd);
    const std::vector<unsigned> pixels = capture(onScreen);
    const unsigned background = pixels[static_cast<std::size_t>(client.right) * 2 + 2];
    int inkLeft = client.right, inkRight = -1, inkTop = client.bottom, inkBottom = -1;
    for (int y = 0; y < want.y; ++y) {  // above the bar
        for (int x = 0; x < client.right; ++x) {
            if (pixels[static_cast<std::size_t>(y) * client.right + x] == background) continue;
            inkLeft = std::min(inkLeft, x);
            inkRight = std::max(inkRight, x);
            inkTop = std::min(inkTop, y);
            inkBottom = std::max(inkBottom, y);
        }
    }
    const SIZE extent = statusTextExtent(hwnd);
    const Rectangle textRect = statusTextRectangle(client.right, client.bottom);
    const int lineLeft = (textRect.right - extent.cx) / 2;
    ASSERT_GE(inkRight, 0) << "no text on the screen";
    EXPECT_GE(inkTop, textRect.top);
    EXPECT_LT(inkBottom, textRect.top + extent.cy);
    EXPECT_LE(inkTop, textRect.top + extent.cy / 2) << "the line is not at the rectangle's top";
    EXPECT_GE(inkLeft, lineLeft - 1);
    EXPECT_LE(inkRight, lineLeft + extent.cx + 1);
    EXPECT_LE(std::abs((inkLeft + inkRight + 1) - client.right), 4) << inkLeft << ".." << inkRight;

    // No close command for the user: where the window has a system menu, its close
    // command is disabled and greyed; Wine gives a window without WS_SYSMENU no system
    // menu at all (the host reads its own menu: menus are not readable across processes).
    ASSERT_TRUE(PostMessageA(hwnd, WM_CLOSE, 0, 0));
    RunResult run = finishProgram(host, 15000);
    const std::string disabled = "close-command-state=" + std::to_string(MF_DISABLED | MF_GRAYED) + "\n";
    const std::string output = run.standardOutput;
    const std::size_t lineEnd = output.find('\n') + 1;
    EXPECT_TRUE(output.substr(0, lineEnd) == disabled ||
                output.substr(0, lineEnd) == "close-command-state=no-system-menu\n")
        << output;

    // The manifest's dependency took effect: the bar's class came from the side-by-side
    // common controls, version 6, which the program neither links nor initialises.
    std::string controls = output.substr(lineEnd);
    for (char& c : controls) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(controls.find("\\winsxs\\"), std::string::npos) << output;
    EXPECT_NE(controls.find("common-controls_6595b64144ccf1df_6."), std::string::npos) << output;
}

TEST_F(ProgressWindow, ACloseRequestFromOutsideEndsTheLoop) {
    ASSERT_NO_FATAL_FAILURE(start(quoteArgument(kWindowHost)));
    ASSERT_TRUE(PostMessageA(hwnd, WM_CLOSE, 0, 0));
    RunResult run = finishProgram(host, 15000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(ProgressWindow, ASecondLoopInOneProcessReportsTheRegisteredClass) {
    ASSERT_NO_FATAL_FAILURE(start(quoteArgument(kWindowHost) + L" --twice"));
    ASSERT_TRUE(PostMessageA(hwnd, WM_CLOSE, 0, 0));

    HWND box = waitForProcessWindow(host.processId, "#32770", 15000);
    ASSERT_NE(box, nullptr) << "no message box";
    char caption[64] = {};
    GetWindowTextA(box, caption, sizeof caption);
    EXPECT_STREQ(caption, "Error!");
    ChildTextSearch text{"Window Registration Failed!", false};
    EnumChildWindows(box, matchChildText, reinterpret_cast<LPARAM>(&text));
    EXPECT_TRUE(text.found) << "the box does not say \"Window Registration Failed!\"";
    // Once the box is dismissed, the second loop returns and so does the host.
    ASSERT_TRUE(PostMessageA(box, WM_COMMAND, IDOK, 0));
    RunResult run = finishProgram(host, 15000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
}

}  // namespace
}  // namespace bm::test
