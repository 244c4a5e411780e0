#include "core/program/window_geometry.h"

namespace bm {

Placement progressBarPlacement(int clientWidth, int clientHeight, int barHeight) {
    return {kProgressBarMargin, clientHeight / 2 - barHeight / 2, clientWidth - 2 * kProgressBarMargin, barHeight};
}

Point centredWindowPosition(int screenWidth, int screenHeight, int clientWidth, int clientHeight) {
    return {(screenWidth - clientWidth) / 2, (screenHeight - clientHeight) / 2};
}

Rectangle statusTextRectangle(int clientWidth, int clientHeight) {
    return {0, kStatusTextOffset, clientWidth, clientHeight + kStatusTextOffset};
}

}  // namespace bm
