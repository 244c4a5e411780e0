#pragma once
// The one place that turns a Windows error code into text.

#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace bm {

// The system's message for `code`: English (United States) first, else the system's
// default language, trailing CR/LF removed; "winapi error #<code>" where the system
// has none.
std::string systemMessage(DWORD code);

// "op path: <system message>" for `code`.
Error systemError(std::string_view op, std::string_view path, DWORD code);

}  // namespace bm
