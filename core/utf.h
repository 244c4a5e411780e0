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

}  // namespace bm
