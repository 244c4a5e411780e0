// The real bm_updater.exe, started as a user would: options, usage and errors on the
// standard error stream, exit statuses, and the update log in the working directory.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/program/options.h"
#include "harness.h"

namespace bm::test {
namespace {

const std::wstring kUpdater = BM_TEST_UPDATER_EXE;

// "YYYY/MM/DD hh:mm:ss text\n" entries, the header checked for a plausible local time.
std::vector<std::string> logEntries(const std::string& log) {
    static const std::regex entry(R"((\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) ([^\n]*)\n)");
    std::vector<std::string> texts;
    auto begin = std::sregex_iterator(log.begin(), log.end(), entry);
    std::size_t covered = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        EXPECT_EQ(static_cast<std::size_t>(m.position(0)), covered) << "text between entries in: " << log;
        covered = static_cast<std::size_t>(m.position(0) + m.length(0));
        EXPECT_GE(std::stoi(m[1]), 2024);
        EXPECT_TRUE(std::stoi(m[2]) >= 1 && std::stoi(m[2]) <= 12);
        EXPECT_TRUE(std::stoi(m[3]) >= 1 && std::stoi(m[3]) <= 31);
        EXPECT_LE(std::stoi(m[4]), 23);
        EXPECT_LE(std::stoi(m[5]), 59);
        EXPECT_LE(std::stoi(m[6]), 60);
        texts.push_back(m[7]);
    }
    EXPECT_EQ(covered, log.size()) << "not all entries: " << log;
    return texts;
}

// The header of the first entry is the local time of the run, give or take a second.
void expectHeaderNearNow(const std::string& log, const SYSTEMTIME& before) {
    char expected[32];
    ASSERT_EQ(snprintf(expected, sizeof expected, "%04u/%02u/%02u %02u:", before.wYear, before.wMonth, before.wDay,
                       before.wHour),
              14);
    EXPECT_EQ(log.substr(0, 14), std::string(expected)) << log;
}

TEST(UpdaterStart, NoArgumentsEmptiesTheOldLogAndStartsIt) {
    TempDirectory work;
    writeFile(work / L"updater.log", "2020/01/01 00:00:00 an old run\n2020/01/01 00:00:01 with two entries\n");
    SYSTEMTIME before;
    GetLocalTime(&before);
    RunResult run = runProgram(kUpdater, {}, work.path);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.standardError, "");
    const std::string log = readFile(work / L"updater.log");
    std::vector<std::string> entries = logEntries(log);
    ASSERT_FALSE(entries.empty()) << log;
    EXPECT_EQ(entries.front(), "Autoupdater Started...");
    EXPECT_EQ(log.find("old run"), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    expectHeaderNearNow(log, before);
    // A plain file: not read-only, hidden or a system file.
    const DWORD attributes = GetFileAttributesW((work / L"updater.log").c_str());
    EXPECT_EQ(attributes &
                  (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY),
              0u)
        << std::hex << attributes;
}

TEST(UpdaterStart, TheLogGoesToAWorkingDirectoryOfAnyName) {
    TempDirectory work;
    // Outside the ANSI code page and near the longest working directory a process can be
    // started in (CreateProcessW refuses MAX_PATH and more, even when inherited).
    std::wstring deep = work.path;
    for (int level = 0; deep.size() < 200; ++level) {
        deep += L"\\Программы アプリ " + std::to_wstring(level);
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << narrow(deep) << ": " << GetLastError();
    }
    RunResult run = runProgram(kUpdater, {}, deep);
    ASSERT_TRUE(run.started) << run.startError;
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.standardError, "");
    const std::vector<std::string> entries = logEntries(readFile(deep + L"\\updater.log"));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "Autoupdater Started...");
}

TEST(UpdaterStart, HelpPrintsTheUsageAndLeavesTheLogAlone) {
    TempDirectory work;
    const std::string oldLog = "2020/01/01 00:00:00 an old run\n";
    writeFile(work / L"updater.log", oldLog);
    const std::vector<std::vector<std::wstring>> requests = {
        {L"-h"}, {L"-help"}, {L"--help"}, {L"-help=1"}, {L"-bundle", L"x", L"--h"}};
    for (const auto& arguments : requests) {
        SCOPED_TRACE(narrow(buildCommandLine(L"", arguments)));
        RunResult run = runProgram(kUpdater, arguments, work.path);
        ASSERT_TRUE(run.started) << run.startError;
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.standardError, usageText(narrow(kUpdater)));
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(readFile(work / L"updater.log"), oldLog);
    }
}

TEST(UpdaterStart, TheUsageNamesTheProgramAsItsCommandLineDoes) {
    TempDirectory work;
    // The first word of the command line, as given: here a bare name, quoted.
    RunningProgram running = startProgram(kUpdater, L"\"my updater\" -h", work.path);
    RunResult run = finishProgram(running, 30000);
    ASSERT_TRUE(run.started) << run.startError;
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.standardError, usageText("my updater"));
}

TEST(UpdaterStart, OptionErrorsPrintTheMessageAndUsageAndExitTwo) {
    TempDirectory work;
    const std::string oldLog = "2020/01/01 00:00:00 an old run\n";
    writeFile(work / L"updater.log", oldLog);
    struct Case {
        std::vector<std::wstring> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{L"-Bundle=x"}, "flag provided but not defined: -Bundle"},
        {{L"---bundle=x"}, "bad flag syntax: ---bundle=x"},
        {{L"-bundle"}, "flag needs an argument: -bundle"},
        {{L"-inst-dir", L"C:\\Program Files\\App", L"--Ünknown=1"}, "flag provided but not defined: -Ünknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunResult run = runProgram(kUpdater, c.arguments, work.path);
        ASSERT_TRUE(run.started) << run.startError;
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_EQ(run.standardError, c.message + "\n" + usageText(narrow(kUpdater)));
        EXPECT_EQ(readFile(work / L"updater.log"), oldLog);
    }
}

TEST(UpdaterStart, ALogThatCannotBeOpenedEndsTheRunWithStatusTwo) {
    TempDirectory work;
    ASSERT_TRUE(CreateDirectoryW((work / L"updater.log").c_str(), nullptr));
    // The system's own answer to opening a directory as the log, for the message text.
    const FileHandle probe(CreateFileW((work / L"updater.log").c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_FALSE(probe);
    const std::string message = systemText(GetLastError());
    ASSERT_FALSE(message.empty());

    RunResult run = runProgram(kUpdater, {L"-bundle", L"C:\\u\\update.zip"}, work.path);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.standardError, "open " + narrow(work / L"updater.log") + ": " + message + "\n");
    EXPECT_EQ(run.standardOutput, "");
}

}  // namespace
}  // namespace bm::test
