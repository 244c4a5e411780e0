#pragma once
// UTF-8 text to and from the wide strings of the system's calls. Every path handed to
// a file-system call goes through systemPath, so no call site forgets the
// extended-length form.

#include <optional>
#include <string>
#include <string_view>

namespace bm {

// The UTF-16 form of a text (invalid UTF-8 bytes become U+FFFD), or nothing when the
// text holds a NUL: the system reads a wide string only up to its first NUL, so the
// call would act on a shorter text than the one that was checked. Callers report that
// as the system would report a bad name (ERROR_INVALID_NAME).
std::optional<std::wstring> toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);

// The wide form of a path for CreateFileW, CreateDirectoryW and the like, as toWide
// gives it, with long absolute paths in the extended-length form.
std::optional<std::wstring> systemPath(std::string_view utf8Path);

}  // namespace bm
