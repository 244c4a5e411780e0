#include "core/program/left_over_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace bm {
namespace {

TEST(LeftOverCopyName, IsTheProgramNameWithSixteenHexDigits) {
    EXPECT_EQ(leftOverCopyName("bm_updater.exe", 0x1234abcd), "bm_updater.exe.old-000000001234abcd");
    EXPECT_EQ(leftOverCopyName("bm_updater.exe", UINT64_MAX), "bm_updater.exe.old-ffffffffffffffff");
    EXPECT_TRUE(isLeftOverCopyName("bm_updater.exe", leftOverCopyName("bm_updater.exe", 0)));
    EXPECT_TRUE(isLeftOverCopyName("caf\xC3\xA9.exe", leftOverCopyName("CAF\xC3\x89.EXE", 7)));
}

// Only what a run of this program could have left is ever removed.
TEST(LeftOverCopyName, RecognisesOnlyCopiesOfThisProgram) {
    struct Case {
        const char* candidate;
        bool copy;
    };
    const Case cases[] = {
        {"bm_updater.exe.old-0123456789abcdef", true},
        {"BM_UPDATER.EXE.old-0123456789ABCDEF", true},  // the file system ignores letter case
        {"bm_updater.exe.old-1", true},
        {"bm_updater.exe", false},
        {"bm_updater.exe.old-", false},  // no digits
        {"bm_updater.exe.old-12g4", false},
        {"bm_updater.exe.old-12.txt", false},
        {"bm_updater.exe.old-1.old-2", false},  // a copy of a copy is not this program's
        {"xbm_updater.exe.old-1", false},
        {"updater.exe.old-1", false},
        {"bm_updater.exe.bak-1", false},
        {"Brindlemark.exe.old-1", false},
        {"sub\\bm_updater.exe.old-1", false},
        {"bm_updater.exe:s.old-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(isLeftOverCopyName("bm_updater.exe", c.candidate), c.copy);
    }
    EXPECT_FALSE(isLeftOverCopyName("", ".old-1"));
}

}  // namespace
}  // namespace bm
