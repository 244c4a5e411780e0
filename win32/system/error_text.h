#pragma once
// The one place that turns a Windows error code into text and into the error value
// every seam of the Windows layer returns.

#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace bm {

// The system's message for `code`: English (United States) first, else the system's
// default language, trailing CR/LF removed; "winapi error #<code>" where the system
// has none.
std::string systemMessage(DWORD code);

// A failed system call as an error value: the system's message for `code`, with the code
// kept for the caller's decisions. A seam returns it; the caller names what it was doing
// with fileError(op, path, error).
Error systemError(DWORD code);

// "op path: <system message>" for `code`, its code kept.
Error systemError(std::string_view op, std::string_view path, DWORD code);

}  // namespace bm
