#include "win32/unzip/target_fs.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "core/path.h"
#include "win32/system/error_text.h"
#include "win32/system/handle.h"
#include "win32/system/wide_path.h"
#include "win32/unzip/directory_chain.h"

namespace bm {

namespace {

// The creation dispositions of an output file. A writable entry replaces whatever is
// there. A read-only entry empties an existing file and leaves its attributes alone
// (an update must not turn a file the user could write into one they cannot); only a
// file that does not exist yet is created read-only.
HANDLE openForWriting(const std::wstring& path, bool ownerWrite, bool& createdReadOnly, DWORD& error) {
    constexpr DWORD kAccess = GENERIC_WRITE;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    createdReadOnly = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (ownerWrite) {
        file = CreateFileW(path.c_str(), kAccess, kShare, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        file = CreateFileW(path.c_str(), kAccess, kShare, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_BAD_NETPATH) {
                return file;
            }
            file = CreateFileW(path.c_str(), kAccess, kShare, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY,
                               nullptr);
            createdReadOnly = file != INVALID_HANDLE_VALUE;
        }
    }
    if (file == INVALID_HANDLE_VALUE) error = GetLastError();
    return file;
}

struct OpenFile {
    FileHandle handle;
    std::string path;        // as the messages name it
    std::wstring widePath;
    bool createdReadOnly = false;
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

Error openFile(const std::string& path, bool ownerWrite, OutputFile& output) {
    SystemPath converted = systemPath(path);
    if (converted.error) return systemError("open", path, converted.error);
    auto file = std::make_shared<OpenFile>();
    file->path = path;
    file->widePath = std::move(converted.text);
    DWORD error = 0;
    file->handle.reset(openForWriting(file->widePath, ownerWrite, file->createdReadOnly, error));
    if (!file->handle) return systemError("open", path, error);

    output.write = [file](std::span<const std::uint8_t> bytes) { return writeAll(*file, bytes); };
    output.close = [file]() -> Error {
        if (const DWORD closeError = file->handle.close()) return systemError("close", file->path, closeError);
        return {};
    };
    output.remove = [file]() {
        file->handle.reset();
        if (file->createdReadOnly) SetFileAttributesW(file->widePath.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(file->widePath.c_str());
    };
    return {};
}

}  // namespace

DWORD systemCreateSymbolicLink(const std::wstring& link, const std::wstring& target, DWORD flags) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return 0;
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

Error createLink(const SymbolicLinkCall& call, const std::string& text, const std::string& path,
                 bool directoryLink) {
    const SystemPath link = systemPath(path);
    const std::optional<std::wstring> target = toWide(text);
    const DWORD kind = directoryLink ? kSymbolicLinkDirectory : 0;
    DWORD error = link.error != 0 ? link.error : ERROR_INVALID_NAME;
    if (link.error == 0 && target) {
        // Without developer mode the unprivileged flag is refused on some systems and
        // unknown on older ones; an elevated process still succeeds without it.
        if (call(link.text, *target, kind | kSymbolicLinkAllowUnprivileged) == 0) return {};
        error = call(link.text, *target, kind);
        if (error == 0) return {};
    }
    std::string message = "symlink ";
    message.append(text).append(" ").append(path).append(": ").append(systemMessage(error));
    return Error(std::move(message));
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
    if (converted.error) return systemError("read the short name of", path, converted.error);
    // The first call gives the size the spelling needs; a second one may need more if the
    // names changed in between, so it is asked again until it fits.
    std::wstring spelling;
    DWORD needed = GetShortPathNameW(converted.text.c_str(), nullptr, 0);
    while (needed > spelling.size()) {
        spelling.resize(needed);
        needed = GetShortPathNameW(converted.text.c_str(), spelling.data(), needed);
    }
    if (needed == 0) {
        const DWORD error = GetLastError();
        // Nothing there, so nothing to reach by another name: a system that only pretends
        // to make links, or a file system without short names that says so.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return systemError("read the short name of", path, error);
    }
    spelling.resize(needed);
    shortPath = fromWide(spelling);
    return {};
}

TargetFileSystem windowsTarget(SymbolicLinkCall createSymbolicLink) {
    TargetFileSystem target;
    // Every file asks for its parent directory; once a directory was made (or found)
    // during this extraction it is not asked of the system again: nothing the
    // extraction does removes a directory, and under Wine each call is a round trip to
    // the wineserver.
    target.createDirectories = [made = std::make_shared<std::unordered_set<std::string>>()](const std::string& path) {
        if (made->count(path)) return;
        if (createDirectories(path)) made->insert(path);
    };
    target.openFile = openFile;
    target.createLink = [call = std::move(createSymbolicLink)](const std::string& text, const std::string& path,
                                                               bool directoryLink) {
        return createLink(call, text, path, directoryLink);
    };
    target.isDirectory = isExistingDirectory;
    target.shortSpelling = shortSpelling;
    return target;
}

}  // namespace bm
