#include "core/program/window_geometry.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

TEST(WindowGeometry, TheWorkedExample) {
    // Client 280 x 110, bar metric 17, screen 1920 x 1080.
    EXPECT_EQ(progressBarPlacement(280, 110, 17), (Placement{20, 47, 240, 17}));  // 55 - 8, not (110 - 17) / 2
    EXPECT_EQ(centredWindowPosition(1920, 1080, 280, 110), (Point{820, 485}));
    EXPECT_EQ(statusTextRectangle(280, 110), (Rectangle{0, 10, 280, 120}));
}

TEST(WindowGeometry, HalvesRoundTowardZeroEachOnItsOwn) {
    struct Case {
        int clientWidth, clientHeight, barHeight;
        Placement want;
    };
    const Case cases[] = {
        {290, 121, 17, {20, 52, 250, 17}},  // 60 - 8: Wine's client area and metric
        {290, 121, 16, {20, 52, 250, 16}},  // 60 - 8
        {290, 120, 17, {20, 52, 250, 17}},
        {30, 0, 17, {20, -8, -10, 17}},  // a client too small: the numbers, not a clamp
        {40, 1, 3, {20, -1, 0, 3}},      // 0 - 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progressBarPlacement(c.clientWidth, c.clientHeight, c.barHeight), c.want)
            << c.clientWidth << "x" << c.clientHeight << " bar " << c.barHeight;
    }
    EXPECT_EQ(centredWindowPosition(1024, 768, 290, 121), (Point{367, 323}));  // 734 / 2, 647 / 2
    EXPECT_EQ(centredWindowPosition(1025, 769, 290, 121), (Point{367, 324}));
    // A client wider than the screen: -1 / 2 is 0 toward zero, not -1.
    EXPECT_EQ(centredWindowPosition(289, 120, 290, 121), (Point{0, 0}));
    EXPECT_EQ(centredWindowPosition(200, 100, 290, 121), (Point{-45, -10}));
}

}  // namespace
}  // namespace bm
