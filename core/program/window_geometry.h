#pragma once
// Where the progress window and its parts go. Everything follows from the client size,
// the scroll-bar height metric and the screen size, so it is computed here apart from the
// window system. All divisions are integer divisions rounded toward zero, as the window
// code has always placed things.

namespace bm {

constexpr int kProgressWindowWidth = 300;  // outer size, fixed
constexpr int kProgressWindowHeight = 150;
constexpr int kProgressBarMargin = 20;  // left and right of the client area
constexpr int kStatusTextOffset = 10;   // from the client area's top edge

struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

struct Point {
    int x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rectangle {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

// The marquee bar: margins left and right, vertically centred with the two halves
// rounded separately (client 110, bar 17: 55 - 8 = 47, not (110 - 17) / 2 = 46).
Placement progressBarPlacement(int clientWidth, int clientHeight, int barHeight);

// The window's outer top-left corner, centred by its client size (not its outer size),
// so the window sits slightly right of and below the screen's middle.
Point centredWindowPosition(int screenWidth, int screenHeight, int clientWidth, int clientHeight);

// The status text's rectangle: the client area moved down by the text offset.
Rectangle statusTextRectangle(int clientWidth, int clientHeight);

}  // namespace bm
