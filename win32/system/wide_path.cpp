#include "win32/system/wide_path.h"

#include "core/text/path.h"
#include "core/text/utf.h"
#include "win32/system/error_text.h"

namespace bm {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

std::optional<std::wstring> toWide(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
    const std::u16string utf16 = utf8ToUtf16(utf8);
    return std::wstring(utf16.begin(), utf16.end());
}

std::string fromWide(std::wstring_view wide) { return utf16ToUtf8(std::u16string(wide.begin(), wide.end())); }

SystemPath systemPath(std::string_view utf8Path) {
    SystemPath path;
    std::optional<std::wstring> wide = toWide(extendedLengthForm(utf8Path));
    if (!wide) {
        path.error = systemError(ERROR_INVALID_NAME);
        return path;
    }
    path.text = std::move(*wide);
    if (path.text.size() > kMaxWindowsPathLength) path.error = systemError(ERROR_FILENAME_EXCED_RANGE);
    return path;
}

}  // namespace bm
