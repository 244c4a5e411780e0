#include "core/program/logger.h"

#include <cstdint>
#include <cstdio>

#include "core/text/utf.h"

namespace bm {
namespace {

// Characters that would end a line, or turn the order in which the rest of it reads.
bool needsEscape(char32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x061C || codePoint == 0x200E ||
           codePoint == 0x200F || codePoint == 0x2028 || codePoint == 0x2029 ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendHex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t codePoint = nextCodePoint(text, at);
        // A byte that starts no valid sequence is read as U+FFFD on its own; the real
        // U+FFFD takes three bytes.
        const bool undecodable = codePoint == 0xFFFD && at - start == 1;
        if (undecodable || (codePoint < 0x80 && needsEscape(codePoint))) {
            appendHex(out, "\\x", static_cast<std::uint8_t>(text[start]), 2);
        } else if (needsEscape(codePoint)) {
            appendHex(out, "\\u", static_cast<std::uint32_t>(codePoint), 4);
        } else {
            out.append(text, start, at - start);
        }
    }
    return out;
}

std::string formatLogEntry(const LocalTime& when, std::string_view text) {
    char header[64];
    int length = std::snprintf(header, sizeof header, "%04d/%02d/%02d %02d:%02d:%02d ", when.year, when.month, when.day,
                               when.hour, when.minute, when.second);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string entry;
    entry.reserve(static_cast<std::size_t>(length) + text.size() + 1);
    entry.append(header, static_cast<std::size_t>(length));
    entry += printableText(text);
    entry.push_back('\n');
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
