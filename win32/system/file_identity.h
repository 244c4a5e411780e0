#pragma once
// Which file a handle or a path stands for, whatever spelling reached it: letter case,
// short (8.3) names, links and hard links all lead to the same identity.

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "win32/system/handle.h"

namespace bm {

// The volume's serial number and the file's identifier on it. Every file system gives
// the 64-bit index; the 128-bit identifier is given where the system has it (ReFS,
// where the 64-bit one need not be unique, and NTFS from Windows 8 on).
struct FileIdentity {
    DWORD volumeSerial = 0;
    std::uint64_t index = 0;
    std::optional<std::uint64_t> volumeSerial64;
    std::optional<std::array<std::uint8_t, 16>> id128;
};

// The 128-bit identifiers when both sides have one, else the 64-bit ones.
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// The identity of an open file; nothing when the system cannot tell it.
std::optional<FileIdentity> fileIdentity(HANDLE file);

// An open file compared with known ones: its 64-bit index, read once, and its 128-bit
// identifier, read only where the index matches a known file that has one. The index
// differs for every two files it tells apart, so telling a file from several known ones
// costs one call in most cases.
struct IdentityProbe {
    HANDLE file = nullptr;
    std::optional<FileIdentity> identity;  // nothing when the system cannot tell it
    bool wideRead = false;
};

// The probe of an open file, its index read.
IdentityProbe probeIdentity(HANDLE file);

// Whether the probed file is the known one.
bool isSameFile(IdentityProbe& probe, const FileIdentity& known);

// The file a system path (as systemPath gives it) leads to, links followed, opened for
// its identity and attributes only, so a file that others hold open, a running program
// included, still opens; no handle when there is no such file (or a directory there).
FileHandle openForIdentity(const std::wstring& systemPath);

// The identity of the file at a system path; nothing when there is none.
std::optional<FileIdentity> fileIdentityAt(const std::wstring& systemPath);

// The full path of this process's program file.
std::wstring runningProgramPath();

}  // namespace bm
