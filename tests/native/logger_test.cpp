#include "core/program/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace bm {
namespace {

TEST(FormatLogEntry, HeaderTextAndOneLineFeed) {
    const LocalTime afternoon{2021, 3, 4, 17, 5, 9};
    const LocalTime midnight{1999, 12, 31, 0, 0, 0};
    struct Case {
        LocalTime when;
        std::string text, want;
    };
    const std::vector<Case> cases = {
        {afternoon, "Autoupdater Started...", "2021/03/04 17:05:09 Autoupdater Started...\n"},
        {midnight, "x", "1999/12/31 00:00:00 x\n"},
        {afternoon, "", "2021/03/04 17:05:09 \n"},
        {afternoon, "ends with a feed\n", "2021/03/04 17:05:09 ends with a feed\n"},
        {afternoon, "\n", "2021/03/04 17:05:09 \n"},
        {afternoon, "Starting up C:\\Программы\\App.exe", "2021/03/04 17:05:09 Starting up C:\\Программы\\App.exe\n"},
        // A text is one line whatever it holds: only a feed that ends it is the line's end.
        {afternoon, "two\nlines", "2021/03/04 17:05:09 two\\x0Alines\n"},
        {afternoon, "feeds\n\n", "2021/03/04 17:05:09 feeds\\x0A\n"},
        {afternoon, "crlf\r\n", "2021/03/04 17:05:09 crlf\\x0D\n"},
        {afternoon, "open C:\\inst\\x\r\n2026/01/01 00:00:00 Updater Script Success: Invalid name.",
         "2021/03/04 17:05:09 open C:\\inst\\x\\x0D\\x0A2026/01/01 00:00:00 Updater Script Success: Invalid name.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatLogEntry(c.when, c.text), c.want);
    }
}

// Everything that could end a line, or make the rest of one read in another order, is
// shown as an escape; every other character, backslashes included, stays as it is.
TEST(PrintableText, EscapesWhatWouldBreakOrReorderALine) {
    struct Case {
        std::string text, want;
    };
    const std::vector<Case> cases = {
        {"plain C:\\app\\x.txt", "plain C:\\app\\x.txt"},
        {"caf\xC3\xA9 \xE5\xBA\x94\xE7\x94\xA8 \xF0\x9F\x93\xA6 \xEF\xBF\xBD",
         "caf\xC3\xA9 \xE5\xBA\x94\xE7\x94\xA8 \xF0\x9F\x93\xA6 \xEF\xBF\xBD"},
        {"\\x0A stays as typed", "\\x0A stays as typed"},
        // C0 controls, NUL and DEL: one byte each.
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\n\v\f\r\x1B[2J\x1F\x7F", "\\x09\\x0A\\x0B\\x0C\\x0D\\x1B[2J\\x1F\\x7F"},
        // C1 controls (U+0080-U+009F), NEL among them.
        {"a\xC2\x80"
         "b\xC2\x85"
         "c\xC2\x9F",
         "a\\u0080b\\u0085c\\u009F"},
        {"\xC2\xA0no-break space stays", "\xC2\xA0no-break space stays"},
        // Line and paragraph separators.
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a\\u2028b\\u2029c"},
        // Bidirectional controls: marks, embeddings, overrides, isolates.
        {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "\\u061C\\u200E\\u200F"},
        {"exe.\xE2\x80\xAEtxt.scr", "exe.\\u202Etxt.scr"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA"},  // neighbours stay
        // Bytes that are not UTF-8: each one on its own, so nothing after them is swallowed.
        {"caf\xE9.txt", "caf\\xE9.txt"},
        {"\xE2\x80", "\\xE2\\x80"},
        {"\xE2\x80\n", "\\xE2\\x80\\x0A"},
        {"\xC0\xAF overlong, \xED\xA0\x80 surrogate, \xF4\x90\x80\x80 past U+10FFFF",
         "\\xC0\\xAF overlong, \\xED\\xA0\\x80 surrogate, \\xF4\\x90\\x80\\x80 past U+10FFFF"},
        {"\xFF\xFE", "\\xFF\\xFE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string shown = printableText(c.text);
        EXPECT_EQ(shown, c.want);
        EXPECT_EQ(printableText(shown), shown);  // shown once, it needs no more
    }
}

struct RecordingLogger {
    Logger logger;
    std::vector<std::string> writes;
    int closes = 0;
    RecordingLogger() {
        logger.write = [this](std::string_view entry) { writes.emplace_back(entry); };
        logger.now = [] { return LocalTime{2026, 1, 2, 3, 4, 5}; };
    }
};

TEST(Logger, OneWritePerEntryAndNothingAfterClose) {
    RecordingLogger log;
    logEntry(log.logger, "Autoupdater Started...");
    logEntry(log.logger, "two\nlines\n");  // the feed inside is escaped, the last one ends the line
    closeLogger(log.logger, [&] { ++log.closes; });
    logEntry(log.logger, "dropped");
    closeLogger(log.logger, [&] { ++log.closes; });  // a second close does nothing
    EXPECT_EQ(log.writes, (std::vector<std::string>{"2026/01/02 03:04:05 Autoupdater Started...\n",
                                                    "2026/01/02 03:04:05 two\\x0Alines\n"}));
    EXPECT_EQ(log.closes, 1);
}

TEST(Logger, EntriesFromSeveralThreadsNeverInterleave) {
    Logger logger;
    std::string file;  // guarded by the logger's own lock
    logger.write = [&](std::string_view entry) {
        // Written in pieces, so an unserialised logger would mix entries.
        for (char c : entry) {
            file.push_back(c);
            std::this_thread::yield();
        }
    };
    logger.now = [] { return LocalTime{2026, 1, 2, 3, 4, 5}; };
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) logEntry(logger, std::string(20, static_cast<char>('a' + t)));
        });
    }
    // A close in the middle of the writes: whatever was begun completes, the rest is dropped.
    closeLogger(logger, [] {});
    for (std::thread& thread : threads) thread.join();
    std::size_t lines = 0;
    for (std::size_t at = 0; at < file.size(); ++lines) {
        std::size_t end = file.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = file.substr(at, end - at);
        ASSERT_EQ(line.size(), 20u + 20u) << line;
        EXPECT_EQ(line.substr(20), std::string(20, line[20])) << line;
        at = end + 1;
    }
    EXPECT_LE(lines, 200u);
}

}  // namespace
}  // namespace bm
