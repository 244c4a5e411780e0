#include "core/companion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// A process list and a journal of every call the walk makes. Handles are made from the
// process identifier, so the journal shows which process each call was for.
struct FakeSystem {
    std::optional<std::vector<bm::ProcessEntry>> processes;
    std::map<std::uint32_t, std::uint32_t> openFailures;  // id -> error code left behind
    std::vector<std::string> journal;
    std::vector<std::string> errorLines;
    bm::Logger errors;

    FakeSystem() {
        errors.write = [this](std::string_view entry) { errorLines.emplace_back(entry); };
        errors.now = [] { return bm::LocalTime{2021, 3, 4, 17, 5, 9}; };
    }

    static bm::ProcessHandle handleOf(std::uint32_t id) {
        return reinterpret_cast<bm::ProcessHandle>(std::uintptr_t{id});
    }
    static std::uintptr_t idOf(bm::ProcessHandle h) { return reinterpret_cast<std::uintptr_t>(h); }

    bm::ProcessControl control() {
        return {
            .takeSnapshot =
                [this] {
                    journal.push_back("snapshot");
                    return processes;
                },
            .openForTermination =
                [this](std::uint32_t id) {
                    journal.push_back("open " + std::to_string(id));
                    if (auto failure = openFailures.find(id); failure != openFailures.end()) {
                        return bm::OpenedProcess{nullptr, failure->second};
                    }
                    return bm::OpenedProcess{handleOf(id), 0};
                },
            .terminate = [this](bm::ProcessHandle h) { journal.push_back("terminate " + std::to_string(idOf(h))); },
            .close = [this](bm::ProcessHandle h) { journal.push_back("close " + std::to_string(idOf(h))); },
            .errorText = [](std::uint32_t code) { return "system text for " + std::to_string(code) + "."; },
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

TEST(KillBrindlemarkProcess, StopsExactNameOnlyInListOrderClosingEachBeforeTheNextOpen) {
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
    EXPECT_EQ(system.journal, (std::vector<std::string>{
                                  "snapshot",
                                  "open 10",
                                  "terminate 10",
                                  "close 10",
                                  "open 30",
                                  "terminate 30",
                                  "close 30",
                                  "open 20",
                                  "terminate 20",
                                  "close 20",
                              }));
    EXPECT_TRUE(system.errorLines.empty());
}

TEST(KillBrindlemarkProcess, OpenFailureIsReportedOnceAndTheWalkGoesOn) {
    FakeSystem system;
    system.processes = std::vector<bm::ProcessEntry>{{7, "BrindlemarkSR.exe"}, {8, "BrindlemarkSR.exe"}};
    system.openFailures = {{7, 5}};
    system.run();
    EXPECT_EQ(system.journal, (std::vector<std::string>{"snapshot", "open 7", "open 8", "terminate 8", "close 8"}));
    EXPECT_EQ(system.errorLines,
              std::vector<std::string>{"2021/03/04 17:05:09 Error opening process: system text for 5.\n"});
}

TEST(KillBrindlemarkProcess, OpenFailureWithoutAnErrorCodeReadsInvalidArgument) {
    FakeSystem system;
    system.processes = std::vector<bm::ProcessEntry>{{8, "BrindlemarkSR.exe"}, {9, "BrindlemarkSR.exe"}};
    system.openFailures = {{8, 0}, {9, 87}};
    system.run();
    EXPECT_EQ(system.journal, (std::vector<std::string>{"snapshot", "open 8", "open 9"}));
    EXPECT_EQ(system.errorLines, (std::vector<std::string>{
                                     "2021/03/04 17:05:09 Error opening process: invalid argument\n",
                                     "2021/03/04 17:05:09 Error opening process: system text for 87.\n",
                                 }));
}

struct ExecutableCase {
    std::string instDir;
    std::string appName;
    std::string path;
};

TEST(ExecutablePath, JoinsInstallDirectoryAndNameWithExe) {
    const ExecutableCase cases[] = {
        {R"(C:\Apps\Tool)", "Tool", R"(C:\Apps\Tool\Tool.exe)"},
        {R"(C:\Apps\Tool\)", "Tool", R"(C:\Apps\Tool\Tool.exe)"},
        {"C:/Apps/Tool", "Tool", R"(C:\Apps\Tool\Tool.exe)"},
        {R"(C:\Apps\Tool\..\Other)", "x", R"(C:\Apps\Other\x.exe)"},
        {R"(C:\..\Tool)", "Tool", R"(C:\Tool\Tool.exe)"},
        {R"(C:\Apps)", R"(sub\..\..\Tool)", R"(C:\Tool.exe)"},
        {R"(C:\Apps\Tool)", "bin/Tool", R"(C:\Apps\Tool\bin\Tool.exe)"},
        {R"(..\x)", "Tool", R"(..\x\Tool.exe)"},
        {"", "Tool", "Tool.exe"},
        {"C:", "Tool", "C:Tool.exe"},
        {R"(C:\Apps\Tool)", "", R"(C:\Apps\Tool\.exe)"},
        {R"(C:\Apps\Tool)", "Tool.exe", R"(C:\Apps\Tool\Tool.exe.exe)"},
        {R"(C:\Program Files\Brindlemark)", "Brindlemark", R"(C:\Program Files\Brindlemark\Brindlemark.exe)"},
    };
    for (const ExecutableCase& c : cases) {
        EXPECT_EQ(bm::executablePath(c.instDir, c.appName), c.path)
            << "install directory [" << c.instDir << "], name [" << c.appName << "]";
    }
}

}  // namespace
