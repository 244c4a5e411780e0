// "Ask for the size, then fill": readSizedText over a fake call that behaves as the
// system's calls are documented to, including a text that grows between two calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win32/system/sized_text.h"

namespace bm {
namespace {

// Gives the texts in turn, one a call (the last one again after that), by the rules of
// GetCurrentDirectoryW and its kind; an empty optional is a failure with `failure` set.
struct FakeSizedCall {
    std::vector<std::optional<std::wstring>> texts;
    DWORD failure = ERROR_ACCESS_DENIED;
    std::size_t calls = 0;

    DWORD operator()(wchar_t* buffer, DWORD size) {
        const std::optional<std::wstring>& text = texts[std::min(calls, texts.size() - 1)];
        ++calls;
        if (!text) {
            SetLastError(failure);
            return 0;
        }
        const auto length = static_cast<DWORD>(text->size());
        if (buffer == nullptr || length + 1 > size) return length + 1;
        text->copy(buffer, length);
        buffer[length] = L'\0';
        return length;
    }
};

TEST(ReadSizedText, AsksAgainUntilTheTextFits) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::wstring>> texts;
        std::optional<std::wstring> expected;
        std::size_t calls;
    };
    const std::wstring longer(300, L'x');
    const Case cases[] = {
        {"fits at the second call", {L"C:\\dir", L"C:\\dir"}, L"C:\\dir", 2},
        {"grows between the calls", {L"C:\\a", longer, longer}, longer, 3},
        {"grows twice", {L"a", L"abcd", longer}, longer, 4},
        {"shrinks between the calls", {longer, L"C:\\a"}, L"C:\\a", 2},
        {"fails at once", {std::nullopt}, std::nullopt, 1},
        {"fails at the second call", {L"C:\\a", std::nullopt}, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSizedCall call{c.texts};
        SetLastError(0);
        const std::optional<std::wstring> text = readSizedText(std::ref(call));
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(call.calls, c.calls);
        if (!c.expected) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
    }
}

// The system's own calls through it: the working directory read whole.
TEST(ReadSizedText, ReadsTheWorkingDirectory) {
    const std::optional<std::wstring> directory =
        readSizedText([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    ASSERT_TRUE(directory);
    wchar_t plain[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, plain);
    ASSERT_GT(length, 0u);
    ASSERT_LE(length, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(*directory, std::wstring(plain, length));
}

}  // namespace
}  // namespace bm
