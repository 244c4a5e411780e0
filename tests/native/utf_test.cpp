#include "core/text/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace bm {
namespace {

TEST(Utf8ToUtf16, DecodesValidText) {
    EXPECT_EQ(utf8ToUtf16("abc"), u"abc");
    EXPECT_EQ(utf8ToUtf16("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9");
    EXPECT_EQ(utf8ToUtf16("\xE2\x82\xAC"), u"\u20AC");
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(utf8ToUtf16(""), u"");
}

TEST(Utf8ToUtf16, EachInvalidByteBecomesOneReplacement) {
    struct Case {
        const char* input;
        std::u16string expected;
    };
    const Case cases[] = {
        {"caf\xE9.txt", u"caf\uFFFD.txt"},  // a legacy code page byte
        {"\x80\xBF", u"\uFFFD\uFFFD"},      // stray continuation bytes
        {"\xE2\x82"
         "A",
         u"\uFFFD\uFFFDA"},                                 // cut-short sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xFF", u"\uFFFD"},
        {"a\xF0\x9F\x98", u"a\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.input), c.expected) << c.input;
    }
}

TEST(Utf16ToUtf8, RoundTripsAndReplacesLoneSurrogates) {
    EXPECT_EQ(utf16ToUtf8(u"Z:\\tmp\\\u00E9\U0001F600"), "Z:\\tmp\\\xC3\xA9\xF0\x9F\x98\x80");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    EXPECT_EQ(utf16ToUtf8(lone),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST(ValidUtf8, KeepsValidTextAndReplacesEachInvalidByte) {
    EXPECT_TRUE(isValidUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("caf\x82"));
    EXPECT_EQ(validUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(validUtf8("caf\xE9\x80.txt"), "caf\xEF\xBF\xBD\xEF\xBF\xBD.txt");
    EXPECT_EQ(validUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// Rows from every part of the code page: letters, currency, Greek, box drawing,
// the superscript two and the no-break space at the end.
TEST(CodePage437ToUtf8, ReadsTheUpperHalfAsTheCodePageAndLeavesAsciiAlone) {
    struct Case {
        std::string input;
        std::u16string expected;
    };
    const Case cases[] = {
        {"caf\x82.txt", u"caf\u00E9.txt"},
        {"filename_with_\x91o\x86.txt", u"filename_with_\u00E6o\u00E5.txt"},
        {"\x80\x87\x8A\x8E\x84\x9A\x81", u"\u00C7\u00E7\u00E8\u00C4\u00E4\u00DC\u00FC"},
        {"\x9B\x9C\x9D\x9E\x9F", u"\u00A2\u00A3\u00A5\u20A7\u0192"},
        {"\xA4\xA5\xA8\xA9\xAD", u"\u00F1\u00D1\u00BF\u2310\u00A1"},
        {"\xB0\xB3\xC4\xC5\xCD\xDB\xDF", u"\u2591\u2502\u2500\u253C\u2550\u2588\u2580"},
        {"\xE0\xE1\xE3\xE6\xEA\xEE\xEF", u"\u03B1\u00DF\u03C0\u00B5\u03A9\u03B5\u2229"},
        {"\xF0\xF8\xFB\xFC\xFD\xFE\xFF", u"\u2261\u00B0\u221A\u207F\u00B2\u25A0\u00A0"},
        // Control bytes and DEL stay themselves: the name checks must see them.
        {std::string("a\x01\x1F\x7F\0z", 6), std::u16string(u"a\x01\x1F\x7F\0z", 6)},
        {"dir/sub\\x.txt", u"dir/sub\\x.txt"},
    };
    for (const auto& c : cases) {
        const std::string utf8 = codePage437ToUtf8(c.input);
        EXPECT_TRUE(isValidUtf8(utf8)) << c.input;
        EXPECT_EQ(utf8ToUtf16(utf8), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace bm
