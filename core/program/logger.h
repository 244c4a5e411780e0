#pragma once
// Line loggers without levels: "YYYY/MM/DD hh:mm:ss text\n". The update log and the
// standard-error logger share this layout. A logger serialises entries with its own
// lock and hands each entry to its sink in one call, unbuffered. Texts carry names from
// the package, so every entry passes through printableText: one entry is one line,
// whatever a name holds.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace bm {

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

// The text as it may stand in one line of a log or a terminal, read as what it is:
// control characters (C0, DEL, C1), the line and paragraph separators (U+2028, U+2029)
// and the bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069)
// are written as escapes, and so is every byte that is not part of valid UTF-8. A
// single byte (an ASCII control, a byte that decodes to nothing) is written \xHH, a
// character beyond ASCII \uHHHH, both in upper-case hexadecimal. Everything else,
// backslashes included, stays as it is, so paths read as usual.
std::string printableText(std::string_view text);

// The header (date, blank, time, blank), the text made printable, and a line feed. One
// line feed that ends the text is that line's own end (callers may end a text with it);
// any other one is escaped like every control character.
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
