#include "core/logger.h"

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
        {afternoon, "two\nlines", "2021/03/04 17:05:09 two\nlines\n"},
        {afternoon, "\n", "2021/03/04 17:05:09 \n"},
        {afternoon, "feeds\n\n", "2021/03/04 17:05:09 feeds\n\n"},
        {afternoon, "crlf\r\n", "2021/03/04 17:05:09 crlf\r\n"},
        {afternoon, "Starting up C:\\Программы\\App.exe", "2021/03/04 17:05:09 Starting up C:\\Программы\\App.exe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatLogEntry(c.when, c.text), c.want);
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
    logEntry(log.logger, "two\nlines\n");
    closeLogger(log.logger, [&] { ++log.closes; });
    logEntry(log.logger, "dropped");
    closeLogger(log.logger, [&] { ++log.closes; });  // a second close does nothing
    EXPECT_EQ(log.writes,
              (std::vector<std::string>{"2026/01/02 03:04:05 Autoupdater Started...\n", "2026/01/02 03:04:05 two\nlines\n"}));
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
