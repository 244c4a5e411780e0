#pragma once
// Texts whose size the system decides: the one way this program asks for them.

#include <windows.h>

#include <optional>
#include <string>

namespace bm {

// A text whose size the system decides, from a call of the common "ask for the size,
// then fill" form: `call(buffer, size)` with a buffer of `size` characters returns the
// text's length without its NUL when it fits, the size it needs (its NUL included) when
// it does not, and 0 on failure. Asked first with no buffer, then with the room it asked
// for, again and again while it asks for more: what it reads may grow between calls.
// Nothing on failure, with the thread's last error as the call left it.
template <typename Call>
std::optional<std::wstring> readSizedText(Call call) {
    std::wstring text;
    DWORD result = call(nullptr, 0);
    while (result > text.size()) {
        text.resize(result);
        result = call(text.data(), static_cast<DWORD>(text.size()));
    }
    if (result == 0) return std::nullopt;
    text.resize(result);
    return text;
}

}  // namespace bm
