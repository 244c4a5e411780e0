#pragma once
// Line loggers without levels: "YYYY/MM/DD hh:mm:ss text\n". The update log and the
// standard-error logger share this layout. A logger serialises entries with its own
// lock and hands each entry to its sink in one call, unbuffered.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace bm {

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

// The header (date, blank, time, blank), the text unchanged, and a line feed unless
// the text already ends with one.
std::string formatLogEntry(const LocalTime& when, std::string_view text);

struct Logger {
    std::function<void(std::string_view entry)> write;  // one call per entry; failures ignored
    std::function<LocalTime()> now;                     // the local clock
    std::mutex lock;
    bool closed = false;
};

// Writes one entry. Entries never interleave; after closeLogger they are dropped.
void logEntry(Logger& logger, std::string_view text);

// Runs closeSink under the logger's lock: an entry being written finishes first, and
// every entry after this is dropped silently.
void closeLogger(Logger& logger, const std::function<void()>& closeSink);

}  // namespace bm
