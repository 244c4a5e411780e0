#pragma once
// The install directory on a Windows file system, behind the extraction loop's seam.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "core/install/extract.h"
#include "win32/system/file_identity.h"
#include "win32/system/handle.h"

namespace bm {

// Flag values of CreateSymbolicLinkW.
inline constexpr DWORD kSymbolicLinkDirectory = 0x1;
inline constexpr DWORD kSymbolicLinkAllowUnprivileged = 0x2;

// One call of CreateSymbolicLinkW: no error on success, else the system's (systemError).
// A seam, because a system that only pretends to create links cannot show the retry
// logic.
using SymbolicLinkCall = std::function<Error(const std::wstring& link, const std::wstring& target, DWORD flags)>;

Error systemCreateSymbolicLink(const std::wstring& link, const std::wstring& target, DWORD flags);

// One call of CreateFileW opening a file for writing (GENERIC_WRITE, shared for reading
// and writing): the file, or no file with the system's error (systemError) in `error`.
// A seam, because a system that overwrites hidden files cannot show the retry.
using CreateForWritingCall =
    std::function<FileHandle(const std::wstring& path, DWORD disposition, DWORD attributes, Error& error)>;
// One call of GetFileAttributesW.
using FileAttributesCall = std::function<DWORD(const std::wstring& path)>;

FileHandle systemCreateForWriting(const std::wstring& path, DWORD disposition, DWORD attributes, Error& error);
DWORD systemFileAttributes(const std::wstring& path);

// The system calls of the Windows target that tests replace.
struct TargetSystemCalls {
    SymbolicLinkCall createSymbolicLink = systemCreateSymbolicLink;
    CreateForWritingCall createForWriting = systemCreateForWriting;
    FileAttributesCall fileAttributes = systemFileAttributes;
};

// Files the running update uses that an entry must not simply replace, each known by
// its identity, so every spelling that reaches it counts (letter case, short names, hard
// links, links). An entry whose target is the open update log or the package being read
// is refused before anything is written to it: a write there would lose the run's log,
// or truncate the package under the reader and install whatever the rewritten file
// holds at the later entries' offsets. An entry whose target is the running program's
// own file (a running image cannot be opened for writing, but can be renamed) moves that
// file aside first, as "<running program path>.old-<unique>", which a later run removes.
// The modules the program loads come from the system's folders and are mapped images,
// which Windows opens for no writer.
struct ProtectedFiles {
    std::optional<FileIdentity> updateLog;
    std::optional<FileIdentity> updatePackage;
    std::optional<FileIdentity> runningProgram;
    std::string runningProgramPath;
};

// Removes the copies of the running program that earlier runs moved aside, where they
// are no longer in use. Best effort: what cannot be removed now stays for a later run.
void removeLeftOverCopies(const std::string& runningProgramPath);

// Creates a link: unprivileged first, then once more without that flag; the second
// attempt's error is the failure ("symlink <text> <path>: <msg>").
Error createLink(const SymbolicLinkCall& call, const std::string& text, const std::string& path, bool directoryLink);

// Creates a directory and its missing parents. True when it was created or something
// of that name exists already.
bool createDirectories(const std::string& path);

// True when the path exists and is a directory, links followed.
bool isExistingDirectory(const std::string& path);

// The path with each element's short (8.3) name where it has one; empty when the path
// does not exist.
Error shortSpelling(const std::string& path, std::string& shortPath);

TargetFileSystem windowsTarget(ProtectedFiles protectedFiles = {}, TargetSystemCalls calls = {});

}  // namespace bm
