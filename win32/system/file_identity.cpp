#include "win32/system/file_identity.h"

#include <cstring>

namespace bm {

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.id128 && b.id128 && a.volumeSerial64 && b.volumeSerial64) {
        return *a.volumeSerial64 == *b.volumeSerial64 && *a.id128 == *b.id128;
    }
    return a.volumeSerial == b.volumeSerial && a.index == b.index;
}

namespace {

std::optional<FileIdentity> indexIdentity(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
    FileIdentity identity;
    identity.volumeSerial = information.dwVolumeSerialNumber;
    identity.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return identity;
}

// Systems before Windows 8, and some file systems, do not know this class; the 64-bit
// index then decides alone.
void addWideIdentifier(HANDLE file, FileIdentity& identity) {
    FILE_ID_INFO wide{};
    if (!GetFileInformationByHandleEx(file, FileIdInfo, &wide, sizeof(wide))) return;
    identity.volumeSerial64 = wide.VolumeSerialNumber;
    std::array<std::uint8_t, 16> id{};
    static_assert(sizeof(wide.FileId.Identifier) == id.size());
    std::memcpy(id.data(), wide.FileId.Identifier, id.size());
    identity.id128 = id;
}

}  // namespace

std::optional<FileIdentity> fileIdentity(HANDLE file) {
    std::optional<FileIdentity> identity = indexIdentity(file);
    if (identity) addWideIdentifier(file, *identity);
    return identity;
}

IdentityProbe probeIdentity(HANDLE file) {
    IdentityProbe probe;
    probe.file = file;
    probe.identity = indexIdentity(file);
    return probe;
}

bool isSameFile(IdentityProbe& probe, const FileIdentity& known) {
    const std::optional<FileIdentity>& identity = probe.identity;
    if (!identity || identity->volumeSerial != known.volumeSerial || identity->index != known.index) return false;
    if (known.id128 && !probe.wideRead) {
        addWideIdentifier(probe.file, *probe.identity);
        probe.wideRead = true;
    }
    return sameFile(*identity, known);
}

FileHandle openForIdentity(const std::wstring& systemPath) {
    // No data access asked, so no sharing mode of another opener can refuse it.
    return FileHandle(CreateFileW(systemPath.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<FileIdentity> fileIdentityAt(const std::wstring& systemPath) {
    const FileHandle file = openForIdentity(systemPath);
    if (!file) return std::nullopt;
    return fileIdentity(file.get());
}

std::wstring runningProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A path that fills the buffer may have been cut: asked again with more room.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

}  // namespace bm
