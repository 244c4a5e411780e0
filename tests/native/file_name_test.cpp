#include "core/install/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace bm {
namespace {

TEST(ElementKey, SpellingsOfOneFileShareAKey) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Setup.EXE", "setup.exe", true},
        {"a. ", "a", true},  // trailing dots and blanks are dropped
        {"a . .", "A", true},
        {" a", "a", false},  // leading blanks are kept
        {"a.b", "ab", false},
        {"a:stream", "a", true},  // a stream of the file "a"
        {"a::$INDEX_ALLOCATION", "A", true},
        {"\xC3\xA4", "\xC3\x84", true},                  // a with diaeresis, small and capital
        {"\xD0\xB6", "\xD0\x96", true},                  // Cyrillic zhe
        {"\xCF\x83", "\xCE\xA3", true},                  // Greek sigma ...
        {"\xCF\x82", "\xCE\xA3", true},                  // ... and its final form
        {"\xC5\xBF", "S", true},                         // long s upper-cases to S
        {"\xE2\x84\xAA", "k", true},                     // Kelvin sign folds to k
        {"\xC7\x85", "\xC7\x84", true},                  // title-case Dz with caron
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},  // Deseret long I, beyond the BMP
        {"\xC3\xA4", "a", false},
        {"\x80", "\x81", true},  // invalid bytes both reach U+FFFD
        {"\x80", "\xEF\xBF\xBD", true},
        {"\xC3", "\xEF\xBF\xBD", true},  // a cut-short sequence too
        {"\xC3\xA4x", "\xC3x", false},
        // Longer than one word of the digest, and the letters' neighbours in ASCII.
        {"Program Files Setup Helper.EXE", "program files setup helper.exe", true},
        {"abcdefgh", "abcdefg", false},
        {"AZ@[`{", "az@[`{", true},
        {"@", "`", false},
        {"[", "{", false},
        {"PLUGIN.DLL\xE2\x84\xAA", "plugin.dllk", true},  // one key, ASCII or not
        {"KKKKKKKKK", "\xE2\x84\xAAkkkkkkkk", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(elementKey(c.a) == elementKey(c.b), c.same);
        // The install model's digest of the key tells the same.
        EXPECT_EQ(elementKeyDigest(c.a) == elementKeyDigest(c.b), c.same);
    }
}

TEST(FoldCase, AsciiAndTableAgree) {
    for (char32_t c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(foldCase(c), c - 'A' + 'a');
    EXPECT_EQ(foldCase(U'\u00C4'), U'\u00E4');
    EXPECT_EQ(foldCase(U'\u0130'), U'i');  // capital I with dot above
    EXPECT_EQ(foldCase(U'\u0131'), U'i');  // dotless i upper-cases to I
    EXPECT_EQ(foldCase(U'\u4E2D'), U'\u4E2D');
    EXPECT_EQ(foldCase(0x10FFFF), 0x10FFFFu);
}

TEST(DeviceNames, OpenADeviceWhateverFollows) {
    struct Case {
        const char* element;
        bool device;
    };
    const Case cases[] = {
        {"CON", true},
        {"con", true},
        {"Aux", true},
        {"NUL", true},
        {"prn", true},
        {"aux.txt", true},
        {"nul.tar.gz", true},
        {"AUX .txt", true},
        {"con ", true},
        {"con.", true},
        {"con:", true},
        {"com1", true},
        {"COM9.log", true},
        {"lpt1", true},
        {"LPT0", true},
        {"com0", true},
        {"COM\xC2\xB9", true},
        {"lpt\xC2\xB2.txt", true},
        {"com\xC2\xB3", true},
        {"CONIN$", true},
        {"conout$", true},
        {"conout$.txt", true},
        {"com10", false},
        {"com", false},
        {"lpt", false},
        {"comx", false},
        {"COM\xC2\xB4", false},
        {"con1", false},
        {"console", false},
        {" con", false},
        {"xcon", false},
        {"auxiliary.txt", false},
        {"nul_", false},
        {"conin", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_EQ(isDeviceName(c.element), c.device);
    }
}

TEST(DotsAndBlanks, NameNoFileOfTheirOwn) {
    for (const char* element : {"...", ". ", ".. ", " ", "  .", ". ."}) {
        EXPECT_TRUE(isDotsAndBlanks(element)) << element;
    }
    for (const char* element : {".", "..", "", ".a", "a.", "..a", " a "}) {
        EXPECT_FALSE(isDotsAndBlanks(element)) << element;
    }
}

}  // namespace
}  // namespace bm
