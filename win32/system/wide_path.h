#pragma once
// UTF-8 text to and from the wide strings of the system's calls. Every path handed to
// a file-system call goes through systemPath, so no call site forgets the
// extended-length form or hands the system a text it would read otherwise.

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text/path.h"

namespace bm {

// The UTF-16 form of a text (invalid UTF-8 bytes become U+FFFD), or nothing when the
// text holds a NUL: the system reads a wide string only up to its first NUL, so the
// call would act on a shorter text than the one that was checked.
std::optional<std::wstring> toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);

// A path in the form handed to CreateFileW, CreateDirectoryW and the like.
struct SystemPath {
    std::wstring text;
    // Set when the system must not be given the text, as the error it gives a bad name:
    // ERROR_INVALID_NAME for a NUL (text empty), ERROR_FILENAME_EXCED_RANGE for a path
    // longer than it takes (Wine would cut one to its length modulo 32,768 units and use
    // what is left, maybe beside the install directory).
    Error error;
};

// The wide form of a path, as toWide gives it, with long absolute paths in the
// extended-length form.
SystemPath systemPath(std::string_view utf8Path);

}  // namespace bm
