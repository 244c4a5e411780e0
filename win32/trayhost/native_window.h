#pragma once
// The native progress window, written against the ANSI window functions with fixed ASCII
// texts. It knows nothing of the update: a fixed text and a bar that animates itself.
// The names follow the window system's own conventions.

#include <windows.h>

// The window class of the progress window.
extern const char g_szClassName[];

// Runs WinMain with the executable's own module handle and SW_SHOWNORMAL.
void native_loop();

// Registers the class, builds, places and shows the window and runs the message loop.
// An ordinary function despite its name: the process starts at main. Returns 0 when the
// class cannot be registered or the window cannot be created (after a message box), else
// the wParam of the last message the loop retrieved.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Draws the status text into hdc, laid out over hwnd's client area.
void UpdateGraph(HWND hwnd, HDC hdc);
