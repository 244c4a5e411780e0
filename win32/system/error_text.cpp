#include "win32/system/error_text.h"

#include "win32/system/wide_path.h"

namespace bm {

std::string systemMessage(DWORD code) {
    // 300 UTF-16 units hold every system message text; a longer one fails and takes
    // the fallback below.
    constexpr DWORD kBufferUnits = 300;
    constexpr DWORD kEnglishUnitedStates = 0x0409;
    wchar_t buffer[kBufferUnits];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageW(flags, nullptr, code, kEnglishUnitedStates, buffer, kBufferUnits, nullptr);
    if (length == 0) length = FormatMessageW(flags, nullptr, code, 0, buffer, kBufferUnits, nullptr);
    if (length == 0) return "winapi error #" + std::to_string(code);
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
    return fromWide(std::wstring_view(buffer, length));
}

Error systemError(DWORD code) { return Error(systemMessage(code), code); }

Error systemError(std::string_view op, std::string_view path, DWORD code) {
    return fileError(op, path, systemError(code));
}

}  // namespace bm
