#pragma once
// UTF-8 inside the program, UTF-16 at the system's wide-character calls.

#include <string>
#include <string_view>

namespace bm {

// Every byte that is not part of a valid UTF-8 sequence (stray continuation bytes,
// cut-short or overlong sequences, surrogates, values past U+10FFFF) becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// The code point at text[at], read as utf8ToUtf16 reads it (a byte that does not start
// a valid sequence is U+FFFD on its own); `at` moves past it.
char32_t nextCodePoint(std::string_view text, std::size_t& at);

// The number of UTF-16 units utf8ToUtf16 gives for the text, without making them.
std::size_t utf16Length(std::string_view text);

// Appends a code point (at most U+10FFFF, no surrogate) in UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// True when every byte of the text is part of a valid UTF-8 sequence.
bool isValidUtf8(std::string_view text);

// The text read as UTF-8, each byte that is not part of a valid sequence replaced by
// U+FFFD (as utf8ToUtf16 reads it): valid UTF-8 whatever the input.
std::string validUtf8(std::string_view text);

// Bytes in IBM code page 437, the ZIP format's original encoding for names, as UTF-8.
// The upper half maps to the code page's letters, symbols and box drawings; the lower
// half stays ASCII, control bytes included (the code page's pictures for 0x01-0x1F and
// 0x7F are meant for the screen, and a name's control bytes must stay what they are).
std::string codePage437ToUtf8(std::string_view text);

}  // namespace bm
