// createDirectories on real directories: any number of missing levels, a search for the
// deepest existing one that must land right wherever the chain stops, and what stops it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/install/extract.h"
#include "harness.h"
#include "win32/system/handle.h"
#include "win32/system/wide_path.h"
#include "win32/unzip/target_fs.h"

namespace bm {
namespace {

using test::narrow;
using test::TempDirectory;

// Level names long enough that the chain's paths soon pass 248 characters and go to the
// system in their extended-length form.
constexpr std::wstring_view kLevel = L"level";

std::wstring chain(const std::wstring& base, std::size_t levels) {
    std::wstring path = base;
    for (std::size_t level = 0; level < levels; ++level) path.append(L"\\").append(kLevel);
    return path;
}

// The names in a directory, "." and ".." left out.
std::vector<std::wstring> namesIn(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const FindHandle search(FindFirstFileW(systemPath(narrow(directory + L"\\*")).text.c_str(), &found));
    if (!search) return names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.emplace_back(name);
    } while (FindNextFileW(search.get(), &found));
    return names;
}

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(systemPath(narrow(path)).text.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(CreateDirectories, CreatesEveryMissingLevelWhereverTheExistingPartEnds) {
    constexpr std::size_t kDepth = 48;
    // Levels that exist before the call; the search for the deepest one must find each.
    for (const std::size_t existing :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{23}, std::size_t{24}, kDepth - 3, kDepth - 2}) {
        SCOPED_TRACE(existing);
        TempDirectory temp;
        for (std::size_t level = 1; level <= existing; ++level) {
            ASSERT_TRUE(CreateDirectoryW(systemPath(narrow(chain(temp.path, level))).text.c_str(), nullptr));
        }
        const std::wstring deepest = chain(temp.path, kDepth);
        ASSERT_GT(deepest.size(), 280u);
        EXPECT_TRUE(createDirectories(narrow(deepest)));
        EXPECT_TRUE(isDirectory(deepest));
        // Nothing beside the chain: each level holds exactly the next one.
        EXPECT_TRUE(createDirectories(narrow(deepest)));  // all there now: counts as created
        for (std::size_t level = 0; level < kDepth; level += 5) {
            EXPECT_EQ(namesIn(chain(temp.path, level)), std::vector<std::wstring>{std::wstring(kLevel)}) << level;
        }
    }
}

TEST(CreateDirectories, ExistingLevelsAreFoundWhateverTheirCase) {
    TempDirectory temp;
    ASSERT_TRUE(CreateDirectoryW((temp / L"Data").c_str(), nullptr));
    EXPECT_TRUE(createDirectories(narrow(temp / L"DATA\\new\\deeper")));
    EXPECT_TRUE(isDirectory(temp / L"Data\\new\\deeper"));
    EXPECT_EQ(namesIn(temp.path), std::vector<std::wstring>{L"Data"});
}

// A file where a directory should be stops the chain there: nothing is created below it,
// the file is left alone and the entry's own open then fails with the system's message.
TEST(CreateDirectories, AFileInTheWayLeavesTheLaterOpenToFail) {
    for (const std::size_t fileLevel : {std::size_t{1}, std::size_t{20}, std::size_t{47}}) {
        SCOPED_TRACE(fileLevel);
        TempDirectory temp;
        const std::wstring file = chain(temp.path, fileLevel);
        ASSERT_TRUE(createDirectories(narrow(chain(temp.path, fileLevel - 1))));
        test::writeFile(systemPath(narrow(file)).text, "in the way");
        const std::string deepest = narrow(chain(temp.path, 48));
        EXPECT_FALSE(createDirectories(deepest));
        EXPECT_EQ(test::readFile(systemPath(narrow(file)).text), "in the way");
        EXPECT_FALSE(test::fileExists(systemPath(narrow(file + L"\\" + std::wstring(kLevel))).text));

        OutputFile output;
        const Error opened = windowsTarget().openFile(deepest + "\\entry.txt", true, output);
        EXPECT_EQ(opened.message, "open " + deepest + "\\entry.txt: " + test::systemText(ERROR_PATH_NOT_FOUND));
    }
}

// A path longer than the system takes creates nothing. Wine would cut it to its length
// modulo 32,768 units, here exactly to the temporary folder's "x", and create that.
TEST(CreateDirectories, APathLongerThanTheSystemTakesCreatesNothing) {
    TempDirectory temp;
    const std::wstring cut = L"\\\\?\\" + temp.path + L"\\x";           // what a wrap to 32,768 would leave
    const std::size_t length = kMaxWindowsPathLength + 1 + cut.size();  // of the system's form, "\\?\" first
    std::wstring path = temp.path + L"\\x";
    while (length - 4 - path.size() > 202) path += L"\\" + std::wstring(200, L'y');
    path += L"\\" + std::wstring(length - 4 - path.size() - 1, L'z');
    ASSERT_EQ(systemPath(narrow(path)).text.size(), length);
    EXPECT_FALSE(createDirectories(narrow(path)));
    EXPECT_EQ(namesIn(temp.path), std::vector<std::wstring>{});
}

// A relative install directory (the working directory's, when none is given) goes
// through the same search from the current directory.
TEST(CreateDirectories, RelativePathsStartAtTheWorkingDirectory) {
    TempDirectory temp;
    wchar_t previous[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(temp.path.c_str()));
    const bool created = createDirectories("here\\and\\there");
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(created);
    EXPECT_TRUE(isDirectory(temp / L"here\\and\\there"));
}

}  // namespace
}  // namespace bm
