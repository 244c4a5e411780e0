#include "win32/unzip/package_file.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "win32/system/error_text.h"
#include "win32/system/handle.h"
#include "win32/system/wide_path.h"

namespace bm {
namespace {

// One ReadFile call moves at most this much, well inside its 32-bit count.
constexpr std::size_t kMaxReadPiece = 1u << 30;

bool isDirectory(const std::wstring& widePath) {
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Error openPackageFile(const std::string& path, PackageFile& file) {
    std::optional<FileIdentity> identity;
    return openPackageFile(path, file, identity);
}

Error openPackageFile(const std::string& path, PackageFile& file, std::optional<FileIdentity>& identity) {
    identity.reset();
    const SystemPath converted = systemPath(path);
    if (converted.error) return fileError("open", path, converted.error);
    const std::wstring& widePath = converted.text;
    // No security attributes: the handle is not inherited by processes started later.
    auto handle =
        std::make_shared<FileHandle>(CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle->valid()) {
        const DWORD code = GetLastError();
        // A directory cannot be opened as a file (access denied); it reads as empty,
        // with nothing to close.
        if (isDirectory(widePath)) {
            file = memoryPackageFile(path, {});
            return {};
        }
        return systemError("open", path, code);
    }

    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle->get(), &size)) return systemError("open", path, GetLastError());
    identity = fileIdentity(handle->get());

    file = PackageFile{};
    file.path = path;
    file.size = static_cast<std::uint64_t>(size.QuadPart);
    file.readAt = [handle, path](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        got = 0;
        while (got < into.size() && handle->valid()) {
            const std::uint64_t at = offset + got;
            OVERLAPPED position{};
            position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
            position.OffsetHigh = static_cast<DWORD>(at >> 32);
            const DWORD want = static_cast<DWORD>(std::min(into.size() - got, kMaxReadPiece));
            DWORD read = 0;
            if (!ReadFile(handle->get(), into.data() + got, want, &read, &position)) {
                const DWORD code = GetLastError();
                if (code == ERROR_HANDLE_EOF) break;  // at or past the end of the file
                return systemError("read", path, code);
            }
            if (read == 0) break;
            got += read;
        }
        return Error();
    };
    file.close = [handle, path] {
        if (const DWORD error = handle->close()) return systemError("close", path, error);
        return Error();
    };
    return {};
}

}  // namespace bm
