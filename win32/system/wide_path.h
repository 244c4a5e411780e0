#pragma once
// UTF-8 text to and from the wide strings of the system's calls. Every path handed to
// a file-system call goes through systemPath, so no call site forgets the
// extended-length form.

#include <string>
#include <string_view>

namespace bm {

std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);

// The wide form of a path for CreateFileW, CreateDirectoryW and the like: invalid
// UTF-8 bytes become U+FFFD, and long absolute paths take the extended-length form.
std::wstring systemPath(std::string_view utf8Path);

}  // namespace bm
