#include "core/text/path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm {
namespace {

struct PathCase {
    const char* input;
    const char* expected;
};

TEST(CleanPath, FollowsTheCleaningRules) {
    const PathCase cases[] = {
        {"", "."},
        {".", "."},
        {"..", ".."},
        {"a/b/../c", "a\\c"},
        {"a//b\\\\c", "a\\b\\c"},
        {"./a/./b/.", "a\\b"},
        {"../../a", "..\\..\\a"},
        {"a/../..", ".."},
        {"a/../../b/..", ".."},
        {"..\\ab\\cd\\..\\..\\e", "..\\e"},  // a ".." removes exactly the element before it
        {"ab\\cd\\..\\ef\\..", "ab"},
        {"..\\ab\\..", ".."},
        {"/", "\\"},
        {"\\..\\a", "\\a"},
        {"/../../", "\\"},
        {"a/", "a"},
        {"C:", "C:."},
        {"C:.", "C:."},
        {"c:foo/../bar", "c:bar"},
        {"C:/", "C:\\"},
        {"C:\\a\\..\\..", "C:\\"},
        {"C:..\\a", "C:..\\a"},
        {"C:/Apps/Tool/", "C:\\Apps\\Tool"},
        {"//server/share", "\\\\server\\share"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"\\\\server\\share\\a\\..\\..", "\\\\server\\share\\"},
        {"\\\\server\\share\\ab\\cd\\..", "\\\\server\\share\\ab"},
        {"C:\\ab\\cd\\..\\..\\..\\e", "C:\\e"},
        {"//server/share/x/./y", "\\\\server\\share\\x\\y"},
        {"\\\\.\\pipe", "\\pipe"},                   // a server name may not begin with a dot
        {"\\\\\\server\\share", "\\server\\share"},  // three separators: no share
        {"\\\\a\\\\b", "\\a\\b"},                    // two separators before the share name: no share
        {"1:/x", "1:\\x"},                           // not a drive letter
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanPath(c.input), c.expected) << "input: " << c.input;
    }
}

struct JoinCase {
    const char* directory;
    const char* name;
    const char* expected;
};

TEST(JoinPath, ExecutablePathTable) {
    const JoinCase cases[] = {
        {"C:\\Apps\\Tool", "Tool.exe", "C:\\Apps\\Tool\\Tool.exe"},
        {"C:\\Apps\\Tool\\", "Tool.exe", "C:\\Apps\\Tool\\Tool.exe"},
        {"C:/Apps/Tool", "Tool.exe", "C:\\Apps\\Tool\\Tool.exe"},
        {"C:\\Apps\\Tool\\..\\Other", "x.exe", "C:\\Apps\\Other\\x.exe"},
        {"C:\\..\\Tool", "Tool.exe", "C:\\Tool\\Tool.exe"},
        {"C:\\Apps", "sub\\..\\..\\Tool.exe", "C:\\Tool.exe"},
        {"C:\\Apps\\Tool", "bin/Tool.exe", "C:\\Apps\\Tool\\bin\\Tool.exe"},
        {"..\\x", "Tool.exe", "..\\x\\Tool.exe"},
        {"", "Tool.exe", "Tool.exe"},
        {"C:", "Tool.exe", "C:Tool.exe"},
        {"C:\\Apps\\Tool", ".exe", "C:\\Apps\\Tool\\.exe"},
        {"C:\\Apps\\Tool", "Tool.exe.exe", "C:\\Apps\\Tool\\Tool.exe.exe"},
        {"C:\\Users\\u\\Downloads", "updater.log", "C:\\Users\\u\\Downloads\\updater.log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinPath(c.directory, c.name), c.expected) << c.directory << " + " << c.name;
    }
}

TEST(JoinPath, NeverTurnsALocalDirectoryIntoAShare) {
    const JoinCase cases[] = {
        {"\\", "server\\share\\x", "\\server\\share\\x"},
        {"/", "x/y", "\\x\\y"},
        {"\\", "..\\server\\share", "\\server\\share"},
        {"\\\\srv\\share", "x", "\\\\srv\\share\\x"},          // already a share: stays one
        {"\\\\srv\\share", "..\\..\\x", "\\\\srv\\share\\x"},  // ".." never climbs above the share
        {"", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},        // an empty directory leaves the name alone
        {"inst", "a/../b", "inst\\b"},
        {"inst", "a\\b\\c", "inst\\a\\b\\c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinPath(c.directory, c.name), c.expected) << c.directory << " + " << c.name;
    }
}

// Every directory of the join tables above and then some, with every name that stays
// inside its base: joining the cleaned forms gives what joinPath gives.
TEST(JoinCleanedName, AgreesWithJoinPathForNamesThatStayInside) {
    const char* const directories[] = {
        "C:\\Apps\\Tool",
        "C:\\Apps\\Tool\\",
        "C:/Apps/Tool",
        "C:\\Apps\\..\\Other",
        "C:\\",
        "C:",
        "C:.",
        "C:rel",
        "C:a\\..",
        "",
        ".",
        "a\\..",
        "..\\x",
        "..",
        "\\",
        "/",
        "\\\\",
        "\\\\srv\\share",
        "\\\\srv\\share\\",
        "\\\\srv\\share\\d\\..",
        "inst",
        "inst\\.\\x",
    };
    const char* const names[] = {
        "x",        "a\\b\\c", "a/../b", "a\\..", ".", "./x/", "server\\share\\x", "a\\..\\server\\share",
        "x.\\ \\y", "dir\\",   "a//b",
    };
    for (const char* directory : directories) {
        const std::string cleanedDirectory = cleanPath(directory);
        for (const char* name : names) {
            EXPECT_EQ(joinCleanedName(cleanedDirectory, cleanPath(name)), joinPath(directory, name))
                << directory << " + " << name;
        }
    }
}

TEST(ParentPath, KeepsTheVolume) {
    const PathCase cases[] = {
        {"C:\\a\\b", "C:\\a"},
        {"C:\\a", "C:\\"},
        {"C:a", "C:."},
        {"a", "."},
        {"a\\b", "a"},
        {"\\a", "\\"},
        {"\\\\srv\\share\\a", "\\\\srv\\share\\"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"inst\\x\\y", "inst\\x"},
        // A clean parent is taken as it stands; any other is cleaned.
        {"C:\\a\\b\\", "C:\\a\\b"},
        {"\\\\srv\\share\\a\\b", "\\\\srv\\share\\a"},
        {"C:/a/b", "C:\\a"},
        {"//srv/share/a/b", "\\\\srv\\share\\a"},
        {"a\\\\b\\c", "a\\b"},
        {"a\\.\\b\\c", "a\\b"},
        {"a\\..\\b\\c", "b"},
        {"..\\a\\b", "..\\a"},
        {"a. \\b", "a. "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parentPath(c.input), c.expected) << "input: " << c.input;
    }
}

// The part of a path that parentPath leaves out.
TEST(LastElement, IsWhatParentPathLeavesOut) {
    const PathCase cases[] = {
        {"C:\\a\\b.exe", "b.exe"},
        {"C:\\a", "a"},
        {"C:a", "a"},
        {"a", "a"},
        {"a/b", "b"},
        {"a\\", ""},
        {"C:\\", ""},
        {"\\\\srv\\share\\a", "a"},
        {"\\\\srv\\share", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastElement(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(IsAbsolutePath, NeedsADriveWithARootOrAShare) {
    EXPECT_TRUE(isAbsolutePath("C:\\Windows"));
    EXPECT_TRUE(isAbsolutePath("c:/"));
    EXPECT_TRUE(isAbsolutePath("\\\\srv\\share"));
    EXPECT_FALSE(isAbsolutePath("C:Windows"));
    EXPECT_FALSE(isAbsolutePath("C:"));
    EXPECT_FALSE(isAbsolutePath("\\Windows"));
    EXPECT_FALSE(isAbsolutePath("Windows"));
    EXPECT_FALSE(isAbsolutePath(""));
}

TEST(EscapesBase, OnlyLeadingParentElements) {
    EXPECT_TRUE(escapesBase(".."));
    EXPECT_TRUE(escapesBase("..\\x"));
    EXPECT_FALSE(escapesBase("..x"));
    EXPECT_FALSE(escapesBase("x\\.."));
    EXPECT_FALSE(escapesBase("."));
}

TEST(ExtendedLengthForm, AppliesToLongAbsolutePathsOnly) {
    const std::string longTail(260, 'x');
    const std::string deep = "C:\\inst\\" + longTail;
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {deep, "\\\\?\\C:\\inst\\" + longTail},
        {"C:/inst//./" + longTail, "\\\\?\\C:\\inst\\" + longTail},
        {"C:\\inst\\..\\" + longTail, "C:\\inst\\..\\" + longTail},      // ".." is left to the system
        {"\\\\srv\\share\\" + longTail, "\\\\srv\\share\\" + longTail},  // shares are passed as they are
        {"//srv/share/" + longTail, "//srv/share/" + longTail},
        {"\\\\?\\C:\\" + longTail, "\\\\?\\C:\\" + longTail},
        {"inst\\" + longTail, "inst\\" + longTail},  // relative
        {"C:" + longTail, "C:" + longTail},          // drive-relative
        {"C:\\short", "C:\\short"},
        {"C:" + std::string(250, '\\'), "\\\\?\\C:\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extendedLengthForm(c.input), c.expected) << "input: " << c.input;
    }
    // The threshold counts bytes: 247 stays, 248 converts.
    const std::string at247 = "C:\\" + std::string(244, 'a');
    const std::string at248 = "C:\\" + std::string(245, 'a');
    EXPECT_EQ(extendedLengthForm(at247), at247);
    EXPECT_EQ(extendedLengthForm(at248), "\\\\?\\" + at248);
}

// A name ending in dots or blanks installs under one name whatever the length of the
// install directory: below the extended form's threshold the system trims the path it
// is given, above it the extended form carries the same trimming. The installed names
// are those Microsoft documents for GetFullPathName: a single trailing period of an
// element goes, the last element loses all its trailing periods and blanks.
TEST(ExtendedLengthForm, TrimsNamesAsTheSystemTrimsAnOrdinaryPath) {
    struct Case {
        const char* name;       // as joined to the install directory
        const char* installed;  // what the system finds or creates below it
    };
    const Case cases[] = {
        {"readme.txt.", "readme.txt"},
        {"readme.txt...", "readme.txt"},
        {"readme.txt   ", "readme.txt"},
        {"readme.txt. . ", "readme.txt"},
        {"sub.\\readme.txt", "sub\\readme.txt"},  // a single period goes in every element
        {"sub.\\deeper.\\readme.txt.", "sub\\deeper\\readme.txt"},
        {"sub..\\readme.txt", "sub..\\readme.txt"},  // two periods stay before a separator
        {"sub \\readme.txt", "sub \\readme.txt"},    // and so do blanks
        {"sub. .\\readme.txt", "sub. \\readme.txt"},
        {"v1.2\\.hidden", "v1.2\\.hidden"},
        {"a.b.c", "a.b.c"},
    };
    const std::string shortDir = "C:\\App";
    std::string longDir = "C:\\Users\\vendor";
    while (longDir.size() < 300) longDir += "\\a-rather-long-directory-name";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shortPath = joinPath(shortDir, c.name);
        const std::string longPath = joinPath(longDir, c.name);
        // An ordinary path goes to the system as it is, and the system trims it.
        EXPECT_EQ(extendedLengthForm(shortPath), shortPath);
        EXPECT_EQ(trimmedAsTheSystemReadsIt(shortPath), shortDir + "\\" + c.installed);
        // The extended form is read literally: it is trimmed before it is handed over.
        EXPECT_EQ(extendedLengthForm(longPath), "\\\\?\\" + longDir + "\\" + c.installed);
    }
}

// What the extraction writes: no element keeps a trailing period or blank, and an
// element with nothing else is left for the checks that refuse it.
TEST(TrailingPeriodsAndBlanksDropped, FromEveryElement) {
    const std::pair<std::string, std::string> cases[] = {
        {"a..\\b\\f.txt", "a\\b\\f.txt"},
        {"a \\b. \\f.txt . ", "a\\b\\f.txt"},
        {"sub.\\inner.txt", "sub\\inner.txt"},
        {"..\\x.", "..\\x"},
        {".", "."},
        {"a\\...\\b", "a\\...\\b"},
        {"a\\. \\b ", "a\\. \\b"},
        {"..x.\\.y", "..x\\.y"},
        {"\\\\srv\\share.\\dir.", "\\\\srv\\share.\\dir"},  // the volume is not an element
        {"C:dir.", "C:dir"},
        {"", ""},
        // Nothing to drop: the path comes back as it is.
        {"a\\b\\f.txt", "a\\b\\f.txt"},
        {"C:\\.x\\y.z\\ w", "C:\\.x\\y.z\\ w"},
        {"\\\\srv\\share\\a", "\\\\srv\\share\\a"},
    };
    for (const auto& [path, trimmed] : cases) EXPECT_EQ(withTrailingPeriodsAndBlanksDropped(path), trimmed) << path;
}

TEST(TrimmedAsTheSystemReadsIt, KeepsVolumesRelativeElementsAndAFinalSeparator) {
    const std::pair<std::string, std::string> cases[] = {
        {"\\\\srv\\share.\\dir.\\file. ", "\\\\srv\\share.\\dir\\file"},  // the volume is not an element
        {"C:dir.\\file.", "C:dir\\file"},
        {"..\\up.\\..\\file.", "..\\up\\..\\file"},
        {"a/b", "a\\b"},
        {"dir \\", "dir \\"},  // no last element: its blanks stay
        {"dir.\\", "dir\\"},
        {"dir\\...", "dir\\"},  // dots only: nothing is left of the last element
        {"\\rooted. ", "\\rooted"},
        {"", ""},
    };
    for (const auto& [path, trimmed] : cases) EXPECT_EQ(trimmedAsTheSystemReadsIt(path), trimmed) << path;
}

}  // namespace
}  // namespace bm

namespace bm {
namespace {

TEST(PathElements, WalksTheElementsBetweenSeparators) {
    struct Case {
        const char* path;
        std::vector<std::string_view> elements;
    };
    const Case cases[] = {
        {"", {}},
        {"/", {}},
        {"a", {"a"}},
        {"a//b\\c/", {"a", "b", "c"}},
        {"\\\\server\\share\\x", {"server", "share", "x"}},
        {"C:\\..\\.\\x", {"C:", "..", ".", "x"}},
        {"./a b/ c ", {".", "a b", " c "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string_view> walked;
        for (const std::string_view element : PathElements(c.path)) walked.push_back(element);
        EXPECT_EQ(walked, c.elements);
    }
}

}  // namespace
}  // namespace bm
