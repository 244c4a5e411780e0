#pragma once
// What the loggers and the entry point write through: the standard error stream and the
// local clock.

#include <string_view>

#include "core/program/logger.h"

namespace bm {

// Raw bytes to the standard error stream: no text-mode translation, so lines end in a
// single line feed. Without a stream (a graphical program started without one) the
// text is lost, as intended.
void writeStandardError(std::string_view text);

// The computer's local date and time, to the second.
LocalTime localClock();

}  // namespace bm
