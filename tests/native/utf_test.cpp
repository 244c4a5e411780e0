#include "core/utf.h"

#include <gtest/gtest.h>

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
        {"caf\xE9.txt", u"caf\uFFFD.txt"},           // a legacy code page byte
        {"\x80\xBF", u"\uFFFD\uFFFD"},                 // stray continuation bytes
        {"\xE2\x82" "A", u"\uFFFD\uFFFDA"},            // cut-short sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},       // overlong, three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // a surrogate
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
    EXPECT_EQ(utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace bm
