#pragma once
// The install directory on a Windows file system, behind the extraction loop's seam.

#include <windows.h>

#include <functional>
#include <string>

#include "core/extract.h"

namespace bm {

// Flag values of CreateSymbolicLinkW.
inline constexpr DWORD kSymbolicLinkDirectory = 0x1;
inline constexpr DWORD kSymbolicLinkAllowUnprivileged = 0x2;

// One call of CreateSymbolicLinkW: 0 on success, else the system's error code. A seam,
// because a system that only pretends to create links cannot show the retry logic.
using SymbolicLinkCall = std::function<DWORD(const std::wstring& link, const std::wstring& target, DWORD flags)>;

DWORD systemCreateSymbolicLink(const std::wstring& link, const std::wstring& target, DWORD flags);

// Creates a link: unprivileged first, then once more without that flag; the second
// attempt's error is the failure ("symlink <text> <path>: <msg>").
Error createLink(const SymbolicLinkCall& call, const std::string& text, const std::string& path,
                 bool directoryLink);

// The longest path, in UTF-16 units, that the system's calls take.
inline constexpr std::size_t kMaxSystemPathLength = 32767;

// Creates a directory and its missing parents. True when it was created or something
// of that name exists already.
bool createDirectories(const std::string& path);

// True when the path exists and is a directory, links followed.
bool isExistingDirectory(const std::string& path);

TargetFileSystem windowsTarget(SymbolicLinkCall createSymbolicLink = systemCreateSymbolicLink);

}  // namespace bm
