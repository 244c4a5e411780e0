#include "core/logger.h"

#include <cstdio>

namespace bm {

std::string formatLogEntry(const LocalTime& when, std::string_view text) {
    char header[64];
    int length = std::snprintf(header, sizeof header, "%04d/%02d/%02d %02d:%02d:%02d ", when.year, when.month,
                               when.day, when.hour, when.minute, when.second);
    std::string entry;
    entry.reserve(static_cast<std::size_t>(length) + text.size() + 1);
    entry.append(header, static_cast<std::size_t>(length));
    entry.append(text);
    if (text.empty() || text.back() != '\n') entry.push_back('\n');
    return entry;
}

void logEntry(Logger& logger, std::string_view text) {
    std::lock_guard<std::mutex> guard(logger.lock);
    if (logger.closed) return;
    // The time is taken under the lock, so entries appear in the order of their headers.
    LocalTime now = logger.now ? logger.now() : LocalTime{};
    if (logger.write) logger.write(formatLogEntry(now, text));
}

void closeLogger(Logger& logger, const std::function<void()>& closeSink) {
    std::lock_guard<std::mutex> guard(logger.lock);
    if (logger.closed) return;
    logger.closed = true;
    if (closeSink) closeSink();
}

}  // namespace bm
