// A delta through the real programs, as a vendor and an end user meet it: zipdelta.exe
// makes the delta of version 2.0 over 1.0, then the updater installs 1.0 and the delta
// in one install directory, and 1.0 and the full 2.0 package in another. Both must hold
// the same files, with the same bytes and attributes.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"

#include "zip_builder.h"

namespace bm::test {
namespace {

namespace tz = bm::testzip;

const std::wstring kUpdater = BM_TEST_UPDATER_EXE;
const std::wstring kZipdelta = std::wstring(BM_TEST_BUILD_DIR) + L"\\tools\\zipdelta.exe";

using tz::readOnly;

std::string packageText(const std::vector<tz::Entry>& entries) {
    const tz::Bytes bytes = tz::packageOf(entries);
    return std::string(bytes.begin(), bytes.end());
}

std::string patterned(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 13 + i / 509) % 71);
    return text;
}

// What an install directory holds: each path below it with its attributes and, for a
// file, its bytes.
struct Held {
    DWORD attributes = 0;
    std::string bytes;
    bool operator==(const Held&) const = default;
};

void collect(const std::wstring& root, const std::wstring& below, std::map<std::wstring, Held>& held) {
    WIN32_FIND_DATAW found{};
    const FindHandle search(FindFirstFileW((root + below + L"\\*").c_str(), &found));
    if (!search) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring relative = below + L"\\" + name;
        // Only what tells files apart: the archive bit and the times differ between any two installs.
        Held entry{found.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY), {}};
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            collect(root, relative, held);
        } else {
            entry.bytes = readFile(root + relative);
        }
        held[relative] = entry;
    } while (FindNextFileW(search.get(), &found));
}

std::map<std::wstring, Held> installed(const std::wstring& root) {
    std::map<std::wstring, Held> held;
    collect(root, L"", held);
    return held;
}

// Installs a package with the real updater, as the application starts it; its log in
// `work`, outside the install directory.
void update(const std::wstring& package, const std::wstring& install, const std::wstring& work) {
    const RunResult run =
        runProgram(kUpdater, {L"-bundle", package, L"-inst-dir", install, L"-app-name", L"NotStarted"}, work);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut);
    const std::vector<std::string> log = logEntryTexts(readFile(work + L"\\updater.log"));
    ASSERT_GE(log.size(), 3u);
    ASSERT_EQ(log[2], "Updater Script Success") << narrow(package) << ": " << (log.size() > 3 ? log[3] : "");
}

TEST(UpdateWithDelta, TheDeltaInstallsWhatTheFullPackageInstalls) {
    TempDirectory temp;
    const std::string big = patterned(2 << 20, 'B');
    const std::vector<tz::Entry> v1 = {
        tz::directory("app/"),
        tz::file("app/readme.txt", "read me, 1.0 and 2.0"),
        tz::file("app/lib/a.dll", patterned(300'000, 'a')),
        readOnly("app/license.txt", "the same terms"),
        tz::file("app/old.dll", "gone in 2.0"),
        tz::file("app/cfg/settings.ini", "[settings]\n"),
        tz::file("app/big.bin", big),
    };
    const std::vector<tz::Entry> v2 = {
        tz::directory("app/"),
        tz::file("App/ReadMe.txt", "read me, 1.0 and 2.0"),
        tz::file("app/lib/a.dll", patterned(300'000, 'c')),
        readOnly("app/license.txt", "the same terms"),
        tz::file("app/cfg/settings.ini", "[settings]\n"),
        tz::file("app/big.bin", big),
        tz::directory("app/lib/new/"),
        readOnly("app/lib/new/b.dll", "new in 2.0"),
    };
    const std::wstring earlier = temp / L"brindlemark-1.0.zip";
    const std::wstring full = temp / L"brindlemark-2.0.zip";
    const std::wstring delta = temp / L"brindlemark-1.0-to-2.0.zip";
    writeFile(earlier, packageText(v1));
    writeFile(full, packageText(v2));

    const RunResult made = runProgram(kZipdelta, {L"--over", earlier, full, delta}, temp.path, 60000);
    ASSERT_TRUE(made.started) << made.startError;
    ASSERT_EQ(made.exitCode, 0u) << made.standardOutput << made.standardError;
    // Standard output is text: lines end in CR LF on Windows.
    std::string report = made.standardOutput;
    std::erase(report, '\r');
    EXPECT_NE(report.find("\n3 of 8 entries, "), std::string::npos) << report;
    EXPECT_NE(report.find("note: entry 4 (app/license.txt): left out of the delta"), std::string::npos) << report;
    EXPECT_NE(report.find("note:   app/old.dll\n"), std::string::npos) << report;

    const std::wstring withDelta = temp / L"with delta";
    const std::wstring withFull = temp / L"with full";
    for (const std::wstring& work : {temp / L"work-delta", temp / L"work-full"}) {
        ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
    }
    update(earlier, withDelta, temp / L"work-delta");
    update(delta, withDelta, temp / L"work-delta");
    update(earlier, withFull, temp / L"work-full");
    update(full, withFull, temp / L"work-full");

    const std::map<std::wstring, Held> a = installed(withDelta);
    const std::map<std::wstring, Held> b = installed(withFull);
    EXPECT_EQ(a.size(), 11u);
    EXPECT_TRUE(a == b);
    for (const auto& [path, held] : a) {
        const auto other = b.find(path);
        EXPECT_TRUE(other != b.end() && other->second == held) << narrow(path);
    }
    EXPECT_EQ(a.at(L"\\app\\lib\\a.dll").bytes, patterned(300'000, 'c'));
    EXPECT_EQ(a.at(L"\\app\\lib\\new\\b.dll").attributes, DWORD{FILE_ATTRIBUTE_READONLY});
    // The delta is the smaller download: 2 MB of its 2.3 MB did not change.
    EXPECT_LT(readFile(delta).size() * 5, readFile(full).size());
}

}  // namespace
}  // namespace bm::test
