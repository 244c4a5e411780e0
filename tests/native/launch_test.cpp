#include "core/program/launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(LauncherCommandLine, QuotesEachPartAndSeparatesWithSingleBlanks) {
    EXPECT_EQ(
        bm::launcherCommandLine(R"(C:\Windows\System32\rundll32.exe)",
                                R"(C:\Program Files\Brindlemark\Brindlemark.exe)"),
        R"(C:\Windows\System32\rundll32.exe url.dll,FileProtocolHandler "C:\Program Files\Brindlemark\Brindlemark.exe")");
    EXPECT_EQ(bm::launcherCommandLine(R"(C:\My Windows\System32\rundll32.exe)", R"(C:\Apps\Tool\Tool.exe)"),
              R"("C:\My Windows\System32\rundll32.exe" url.dll,FileProtocolHandler C:\Apps\Tool\Tool.exe)");
    EXPECT_EQ(bm::launcherCommandLine(R"(C:\Windows\System32\rundll32.exe)", ""),
              R"(C:\Windows\System32\rundll32.exe url.dll,FileProtocolHandler "")");
}

struct LauncherCase {
    std::optional<std::string> systemRoot;
    std::string systemDirectory;
    std::string launcher;
};

TEST(LauncherPath, NeverRelativeToTheWorkingDirectory) {
    const std::string sys = R"(C:\Windows\system32)";
    const LauncherCase cases[] = {
        // SYSTEMROOT names the system folder.
        {R"(C:\Windows)", sys, R"(C:\Windows\System32\rundll32.exe)"},
        {R"(D:\WinNT\)", sys, R"(D:\WinNT\System32\rundll32.exe)"},
        {"D:/WinNT", sys, R"(D:\WinNT\System32\rundll32.exe)"},
        {R"(C:\)", sys, R"(C:\System32\rundll32.exe)"},
        {R"(\\server\share\win)", sys, R"(\\server\share\win\System32\rundll32.exe)"},
        // Unset, empty or not fully qualified: the system directory, never the working directory.
        {std::nullopt, sys, R"(C:\Windows\system32\rundll32.exe)"},
        {"", sys, R"(C:\Windows\system32\rundll32.exe)"},
        {"Windows", sys, R"(C:\Windows\system32\rundll32.exe)"},
        {R"(.\Windows)", sys, R"(C:\Windows\system32\rundll32.exe)"},
        {"C:Windows", sys, R"(C:\Windows\system32\rundll32.exe)"},
        {"C:", sys, R"(C:\Windows\system32\rundll32.exe)"},
        {R"(\Windows)", sys, R"(C:\Windows\system32\rundll32.exe)"},
        // No usable system directory either: nothing to start.
        {std::nullopt, "", ""},
        {"", "system32", ""},
    };
    for (const LauncherCase& c : cases) {
        const std::optional<std::string_view> root =
            c.systemRoot ? std::optional<std::string_view>(*c.systemRoot) : std::nullopt;
        EXPECT_EQ(bm::launcherPath(root, c.systemDirectory), c.launcher)
            << "SYSTEMROOT: " << (c.systemRoot ? "[" + *c.systemRoot + "]" : "unset") << ", system directory: ["
            << c.systemDirectory << "]";
    }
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
