#include "win32/unzip/target_fs.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "core/install/extract_messages.h"
#include "core/program/left_over_copy.h"
#include "core/text/path.h"
#include "win32/system/error_text.h"
#include "win32/system/handle.h"
#include "win32/system/sized_text.h"
#include "win32/system/wide_path.h"
#include "win32/unzip/directory_chain.h"

namespace bm {

namespace {

// Opens an existing file to replace its data. Windows refuses to overwrite a hidden or
// system file (access denied) unless the call asks for those attributes again; such a
// file is opened once more with them, so it stays hidden or system. A read-only file
// keeps its meaning: its refusal stands.
FileHandle openReplacing(const TargetSystemCalls& calls, const std::wstring& path, DWORD disposition, Error& error) {
    FileHandle file = calls.createForWriting(path, disposition, FILE_ATTRIBUTE_NORMAL, error);
    if (file || error.systemCode != ERROR_ACCESS_DENIED) return file;
    constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD existing = calls.fileAttributes(path);
    if (existing == INVALID_FILE_ATTRIBUTES || (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        (existing & kKeptAttributes) == 0) {
        return file;
    }
    return calls.createForWriting(path, disposition, existing & kKeptAttributes, error);
}

// The creation dispositions of an output file. A writable entry replaces whatever is
// there. A read-only entry empties an existing file and leaves its attributes alone
// (an update must not turn a file the user could write into one they cannot); only a
// file that does not exist yet is created read-only.
FileHandle openForWriting(const TargetSystemCalls& calls, const std::wstring& path, bool ownerWrite,
                          bool& createdReadOnly, Error& error) {
    createdReadOnly = false;
    if (ownerWrite) return openReplacing(calls, path, CREATE_ALWAYS, error);
    FileHandle file = openReplacing(calls, path, TRUNCATE_EXISTING, error);
    const DWORD code = error.systemCode;
    if (file || (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_BAD_NETPATH)) {
        return file;
    }
    file = calls.createForWriting(path, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY, error);
    createdReadOnly = file.valid();
    return file;
}

struct OpenFile {
    FileHandle handle;
    std::string path;  // as the messages name it
    std::wstring widePath;
    bool createdReadOnly = false;
    std::wstring movedAside;  // where the running program's file went, to be put back on failure
};

Error writeAll(OpenFile& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // The loop hands out at most one copy buffer at a time, far below DWORD's range.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.handle.get(), bytes.data(), piece, &written, nullptr)) {
            return systemError("write", file.path, GetLastError());
        }
        if (written == 0) return systemError("write", file.path, ERROR_WRITE_FAULT);
        bytes = bytes.subspan(written);
    }
    return {};
}

// The name beside the running program under which its file is kept while the new one
// is written; unique for every call, so no earlier copy is ever replaced.
SystemPath asideName(const std::string& runningProgramPath, std::uint64_t unique) {
    const std::string name = leftOverCopyName(lastElement(runningProgramPath), unique);
    return systemPath(joinPath(parentPath(runningProgramPath), name));
}

// Renames the running program's file (Windows lets a running image be renamed, not
// written) to a new name beside the program: the time in 100-ns steps, the next ones
// should a copy of that name exist already. The error of the last attempt otherwise.
Error moveAside(const std::wstring& path, const std::string& runningProgramPath, std::wstring& movedTo) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t time = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    DWORD error = ERROR_ALREADY_EXISTS;
    for (std::uint64_t attempt = 0; attempt < 4 && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
         ++attempt) {
        const SystemPath aside = asideName(runningProgramPath, time + attempt);
        if (aside.error) return aside.error;
        if (MoveFileExW(path.c_str(), aside.text.c_str(), MOVEFILE_WRITE_THROUGH)) {
            movedTo = aside.text;
            return {};
        }
        error = GetLastError();
    }
    return systemError(error);
}

// What an entry over one of the updater's own files needs before its open: a refusal
// (the update log, the package), the running program moved aside, or nothing. The file
// is told by its identity, so every spelling that reaches it counts; its identity is
// read once, whatever the number of files compared.
Error makeWayForEntry(const ProtectedFiles& protectedFiles, const std::string& path, OpenFile& file) {
    if (!protectedFiles.updateLog && !protectedFiles.updatePackage && !protectedFiles.runningProgram) return {};
    FileHandle existing = openForIdentity(file.widePath);
    if (!existing) return {};  // nothing there yet, or nothing this open could write
    IdentityProbe probe = probeIdentity(existing.get());
    if (protectedFiles.updateLog && isSameFile(probe, *protectedFiles.updateLog)) {
        return Error(refusedOverUpdateLog(path));
    }
    if (protectedFiles.updatePackage && isSameFile(probe, *protectedFiles.updatePackage)) {
        return Error(refusedOverUpdatePackage(path));
    }
    if (protectedFiles.runningProgram && isSameFile(probe, *protectedFiles.runningProgram)) {
        existing.reset();  // the rename must not meet a handle of this process's own
        if (const Error moved = moveAside(file.widePath, protectedFiles.runningProgramPath, file.movedAside)) {
            return fileError("move aside", path, moved);
        }
    }
    return {};
}

// Puts the running program's file back where it was when its replacement failed, so
// an update that stops there leaves the updater in place. Best effort.
void putBackMovedAside(OpenFile& file) {
    if (file.movedAside.empty()) return;
    if (MoveFileExW(file.movedAside.c_str(), file.widePath.c_str(), MOVEFILE_WRITE_THROUGH)) file.movedAside.clear();
}

Error openFile(const ProtectedFiles& protectedFiles, const TargetSystemCalls& calls, const std::string& path,
               bool ownerWrite, OutputFile& output) {
    SystemPath converted = systemPath(path);
    if (converted.error) return fileError("open", path, converted.error);
    auto file = std::make_shared<OpenFile>();
    file->path = path;
    file->widePath = std::move(converted.text);
    if (Error refused = makeWayForEntry(protectedFiles, path, *file)) return refused;
    Error error;
    file->handle = openForWriting(calls, file->widePath, ownerWrite, file->createdReadOnly, error);
    if (!file->handle) {
        putBackMovedAside(*file);
        return fileError("open", path, error);
    }

    output.write = [file](std::span<const std::uint8_t> bytes) { return writeAll(*file, bytes); };
    output.close = [file]() -> Error {
        if (const DWORD closeError = file->handle.close()) return systemError("close", file->path, closeError);
        return {};
    };
    output.remove = [file]() {
        file->handle.reset();
        if (file->createdReadOnly) SetFileAttributesW(file->widePath.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(file->widePath.c_str());
        putBackMovedAside(*file);
    };
    return {};
}

}  // namespace

Error systemCreateSymbolicLink(const std::wstring& link, const std::wstring& target, DWORD flags) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return {};
    const DWORD error = GetLastError();
    return systemError(error != 0 ? error : ERROR_GEN_FAILURE);
}

FileHandle systemCreateForWriting(const std::wstring& path, DWORD disposition, DWORD attributes, Error& error) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                attributes, nullptr));
    if (!file) error = systemError(GetLastError());
    return file;
}

DWORD systemFileAttributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

void removeLeftOverCopies(const std::string& runningProgramPath) {
    const std::string directory = parentPath(runningProgramPath);
    const std::string fileName(lastElement(runningProgramPath));
    if (directory.empty() || fileName.empty()) return;
    const SystemPath pattern = systemPath(joinPath(directory, fileName + ".old-*"));
    if (pattern.error) return;
    WIN32_FIND_DATAW found{};
    const FindHandle search(FindFirstFileW(pattern.text.c_str(), &found));
    if (!search) return;
    do {
        // The pattern also matches short names; the long name decides.
        const std::string name = fromWide(found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !isLeftOverCopyName(fileName, name)) continue;
        const SystemPath copy = systemPath(joinPath(directory, name));
        // A copy still running (an earlier update not yet ended) refuses; it goes next time.
        if (!copy.error) (void)DeleteFileW(copy.text.c_str());
    } while (FindNextFileW(search.get(), &found));
}

Error createLink(const SymbolicLinkCall& call, const std::string& text, const std::string& path, bool directoryLink) {
    const SystemPath link = systemPath(path);
    const std::optional<std::wstring> target = toWide(text);
    const DWORD kind = directoryLink ? kSymbolicLinkDirectory : 0;
    Error failed = link.error;
    if (!link.error && !target) failed = systemError(ERROR_INVALID_NAME);
    if (!failed) {
        // Without developer mode the unprivileged flag is refused on some systems and
        // unknown on older ones; an elevated process still succeeds without it.
        if (!call(link.text, *target, kind | kSymbolicLinkAllowUnprivileged)) return {};
        failed = call(link.text, *target, kind);
        if (!failed) return {};
    }
    return fileError("symlink", text + " " + path, failed);
}

bool createDirectories(const std::string& path) {
    const SystemPath directory = systemPath(path);
    if (directory.error) return false;
    // The usual case, a parent that exists, stays one call.
    if (CreateDirectoryW(directory.text.c_str(), nullptr)) return true;
    const DWORD error = GetLastError();
    // Missing levels are created in a loop whose cost follows the length of the path,
    // not its square: a package name can hold 15,000 of them.
    if (error == ERROR_PATH_NOT_FOUND) return createDirectoryChain(directory.text);
    // "Already exists" may also be a file of that name; the entry below it then fails
    // at its own open, so no second look (one more system call per file) is needed.
    return error == ERROR_ALREADY_EXISTS;
}

bool isExistingDirectory(const std::string& path) {
    const SystemPath converted = systemPath(path);
    if (converted.error) return false;
    // Opening the path follows links, so a link to a directory counts and a dangling
    // one does not; GetFileAttributesW would describe the link itself.
    FileHandle handle(CreateFileW(converted.text.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle.get(), &information)) return false;
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Error shortSpelling(const std::string& path, std::string& shortPath) {
    shortPath.clear();
    const SystemPath converted = systemPath(path);
    if (converted.error) return fileError("read the short name of", path, converted.error);
    const std::optional<std::wstring> spelling = readSizedText(
        [&converted](wchar_t* buffer, DWORD size) { return GetShortPathNameW(converted.text.c_str(), buffer, size); });
    if (!spelling) {
        const DWORD error = GetLastError();
        // Nothing there, so nothing to reach by another name: a system that only pretends
        // to make links, or a file system without short names that says so.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return systemError("read the short name of", path, error);
    }
    shortPath = fromWide(*spelling);
    return {};
}

TargetFileSystem windowsTarget(ProtectedFiles protectedFiles, TargetSystemCalls calls) {
    TargetFileSystem target;
    // Every file asks for its parent directory; once a directory was made (or found)
    // during this extraction it is not asked of the system again: nothing the
    // extraction does removes a directory, and under Wine each call is a round trip to
    // the wineserver.
    target.createDirectories = [made = std::make_shared<std::unordered_set<std::string>>()](const std::string& path) {
        if (made->count(path)) return;
        if (createDirectories(path)) made->insert(path);
    };
    auto shared = std::make_shared<const std::pair<ProtectedFiles, TargetSystemCalls>>(std::move(protectedFiles),
                                                                                       std::move(calls));
    target.openFile = [shared](const std::string& path, bool ownerWrite, OutputFile& file) {
        return openFile(shared->first, shared->second, path, ownerWrite, file);
    };
    target.createLink = [shared](const std::string& text, const std::string& path, bool directoryLink) {
        return createLink(shared->second.createSymbolicLink, text, path, directoryLink);
    };
    target.isDirectory = isExistingDirectory;
    target.shortSpelling = shortSpelling;
    return target;
}

}  // namespace bm
