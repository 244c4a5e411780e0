#pragma once
// The default logger: the standard error stream, with the update log's entry layout
// and a lock of its own. A windowed program usually has no standard error stream; its
// lines are then lost and the failed write is ignored.

#include "core/program/logger.h"

namespace bm {

Logger& standardErrorLogger();

}  // namespace bm
