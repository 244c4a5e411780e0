// The system error text: the system's own wording (never compared with literal Windows
// texts, which differ under Wine) and the fallback where the system has none.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text/path.h"
#include "win32/system/error_text.h"
#include "win32/system/wide_path.h"

namespace bm {
namespace {

std::string formatMessageDirectly(DWORD code) {
    wchar_t buffer[300];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0x0409, buffer, 300, nullptr);
    return fromWide(std::wstring_view(buffer, length));
}

// The trimming the extended form carries is the one the system applies to an ordinary
// path (GetFullPathNameW shows it). One documented rule is left out: Windows since
// Vista keeps both periods of "a..\b", where Wine, like the Windows before it, drops one.
TEST(SystemPathTrimming, IsTheSystemsOwn) {
    for (const char* name : {"readme.txt.", "readme.txt   ", "readme.txt. . ", "sub.\\readme.txt", "sub \\readme.txt",
                             "sub. .\\x", "dir \\", "dir.\\", "dir\\...", "a.b.c", "v1.2\\.x"}) {
        const std::string path = std::string("C:\\App\\") + name;
        const std::optional<std::wstring> wide = toWide(path);
        ASSERT_TRUE(wide);
        wchar_t full[MAX_PATH];
        const DWORD length = GetFullPathNameW(wide->c_str(), MAX_PATH, full, nullptr);
        ASSERT_GT(length, 0u);
        ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
        EXPECT_EQ(trimmedAsTheSystemReadsIt(path), fromWide(std::wstring_view(full, length))) << name;
    }
}

TEST(SystemMessage, IsTheSystemTextWithoutItsLineEnd) {
    for (const DWORD code :
         {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_ALREADY_EXISTS, ERROR_DISK_FULL}) {
        const std::string direct = formatMessageDirectly(code);
        ASSERT_FALSE(direct.empty()) << code;
        const std::string text = systemMessage(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_EQ(direct.rfind(text, 0), 0u) << "code " << code << ": " << text;
        EXPECT_EQ(direct.substr(text.size()).find_first_not_of("\r\n"), std::string::npos);
    }
}

TEST(SystemMessage, FallsBackToTheCodeWhereTheSystemHasNoText) {
    EXPECT_EQ(systemMessage(0x12345), "winapi error #74565");
}

TEST(SystemError, ReadsOperationPathAndTextAndKeepsTheCode) {
    const Error failure = systemError("open", "C:\\x\\updater.log", ERROR_ACCESS_DENIED);
    EXPECT_EQ(failure.message, "open C:\\x\\updater.log: " + systemMessage(ERROR_ACCESS_DENIED));
    EXPECT_EQ(failure.systemCode, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    // A seam's error, named afterwards by the caller that knows what it was doing.
    const Error named = fileError("open", "C:\\x\\updater.log", systemError(ERROR_ACCESS_DENIED));
    EXPECT_EQ(named.message, failure.message);
    EXPECT_EQ(named.systemCode, failure.systemCode);
}

}  // namespace
}  // namespace bm
