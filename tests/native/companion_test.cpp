#include "core/program/companion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// A process list and a journal of every call the walk makes.
struct FakeSystem {
    std::optional<std::vector<bm::ProcessEntry>> processes;
    std::map<std::uint32_t, std::string> stopFailures;  // id -> the error its stop returns
    std::vector<std::string> journal;
    std::vector<std::string> errorLines;
    bm::Logger errors;

    FakeSystem() {
        errors.write = [this](std::string_view entry) { errorLines.emplace_back(entry); };
        errors.now = [] { return bm::LocalTime{2021, 3, 4, 17, 5, 9}; };
    }

    bm::ProcessControl control() {
        return {
            .takeSnapshot =
                [this] {
                    journal.push_back("snapshot");
                    return processes;
                },
            .stop =
                [this](std::uint32_t id) {
                    journal.push_back("stop " + std::to_string(id));
                    const auto failure = stopFailures.find(id);
                    return failure == stopFailures.end() ? bm::Error() : bm::Error(failure->second);
                },
        };
    }

    void run() { bm::killBrindlemarkProcess(control(), errors); }
};

TEST(KillBrindlemarkProcess, FailedSnapshotStopsNothingAndReportsNothing) {
    FakeSystem system;
    system.processes = std::nullopt;
    system.run();
    EXPECT_EQ(system.journal, std::vector<std::string>{"snapshot"});
    EXPECT_TRUE(system.errorLines.empty());
}

TEST(KillBrindlemarkProcess, StopsExactNameOnlyInListOrder) {
    FakeSystem system;
    system.processes = std::vector<bm::ProcessEntry>{
        {4, "services.exe"},
        {10, "BrindlemarkSR.exe"},
        {11, "brindlemarksr.exe"},
        {12, "BRINDLEMARKSR.EXE"},
        {13, "BrindlemarkSR.exe.old"},
        {14, "xBrindlemarkSR.exe"},
        {15, "BrindlemarkSR.ex"},
        {16, "BrindlemarkSR"},
        {30, "BrindlemarkSR.exe"},
        {20, "BrindlemarkSR.exe"},
        {21, ""},
    };
    system.run();
    EXPECT_EQ(system.journal, (std::vector<std::string>{"snapshot", "stop 10", "stop 30", "stop 20"}));
    EXPECT_TRUE(system.errorLines.empty());
}

TEST(KillBrindlemarkProcess, EachFailedStopIsReportedOnceAndTheWalkGoesOn) {
    FakeSystem system;
    system.processes =
        std::vector<bm::ProcessEntry>{{7, "BrindlemarkSR.exe"}, {8, "BrindlemarkSR.exe"}, {9, "BrindlemarkSR.exe"}};
    system.stopFailures = {{7, "system text for 5."}, {9, "invalid argument"}};
    system.run();
    EXPECT_EQ(system.journal, (std::vector<std::string>{"snapshot", "stop 7", "stop 8", "stop 9"}));
    EXPECT_EQ(system.errorLines, (std::vector<std::string>{
                                     "2021/03/04 17:05:09 Error opening process: system text for 5.\n",
                                     "2021/03/04 17:05:09 Error opening process: invalid argument\n",
                                 }));
}

}  // namespace
