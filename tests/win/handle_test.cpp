// The handle owner: closing keeps the thread's last error, so that an owner closed on a
// failure path never hides the error of the call that failed.
#include <windows.h>

#include <gtest/gtest.h>

#include "win32/system/handle.h"

namespace bm {
namespace {

constexpr DWORD kEarlierError = ERROR_SHARING_VIOLATION;  // any code no close sets

// An open handle of each policy's kind: an event is a kernel object that any of
// CloseHandle's owners may hold.
HANDLE openEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(HandleOwner, ClosingKeepsTheLastError) {
    struct Case {
        const char* name;
        void (*closeIt)(HANDLE);
    };
    const Case cases[] = {
        {"reset",
         [](HANDLE h) {
             KernelHandle owner(h);
             SetLastError(kEarlierError);
             EXPECT_TRUE(owner.reset());
         }},
        {"reset to another handle",
         [](HANDLE h) {
             FileHandle owner(h);
             SetLastError(kEarlierError);
             EXPECT_TRUE(owner.reset(nullptr));
         }},
        {"close",
         [](HANDLE h) {
             KernelHandle owner(h);
             SetLastError(kEarlierError);
             EXPECT_EQ(owner.close(), 0u);
         }},
        {"end of scope",
         [](HANDLE h) {
             const KernelHandle owner(h);
             SetLastError(kEarlierError);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HANDLE event = openEvent();
        ASSERT_NE(event, nullptr);
        c.closeIt(event);
        EXPECT_EQ(GetLastError(), kEarlierError);
        // The handle is closed: a second close of the same value fails.
        EXPECT_FALSE(CloseHandle(event));
    }
}

// A close that fails reports its own error, and still leaves the earlier one in place.
TEST(HandleOwner, AFailedCloseReportsItsErrorAndKeepsTheLastError) {
    const HANDLE event = openEvent();
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));  // the value no longer names a handle

    KernelHandle closeOwner(event);
    SetLastError(kEarlierError);
    EXPECT_EQ(closeOwner.close(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetLastError(), kEarlierError);
    EXPECT_FALSE(closeOwner.valid());

    KernelHandle resetOwner(event);
    SetLastError(kEarlierError);
    EXPECT_FALSE(resetOwner.reset());
    EXPECT_EQ(GetLastError(), kEarlierError);
}

}  // namespace
}  // namespace bm
