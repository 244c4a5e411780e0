#include "win32/updater/stderr_logger.h"

#include <windows.h>

namespace bm {

namespace {

LocalTime localClock() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void writeToStandardError(std::string_view entry) {
    // Looked up at each write: a handle that is missing or not writable just loses the line.
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    (void)WriteFile(stream, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
}

}  // namespace

Logger& standardErrorLogger() {
    static Logger logger{.write = writeToStandardError, .now = localClock, .lock = {}, .closed = false};
    return logger;
}

}  // namespace bm
