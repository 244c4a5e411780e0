#include "win32/updater/stderr_logger.h"

#include "win32/system/log_sinks.h"

namespace bm {

Logger& standardErrorLogger() {
    static Logger logger{.write = writeStandardError, .now = localClock, .lock = {}, .closed = false};
    return logger;
}

}  // namespace bm
