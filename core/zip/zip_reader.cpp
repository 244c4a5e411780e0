/*
 * Opening runs in two passes, the central directory and then the local headers that its entries
 * point to; the caller's archive receives file and entries only when both succeed.
 */
#include "core/zip/zip_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/zip/zip_directory.h"

namespace bm {

PackageFile memoryPackageFile(std::string path, std::vector<std::uint8_t> bytes) {
    // Copies of the PackageFile share this one buffer, which lives as long as any copy of readAt.
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    PackageFile file;
    file.path = std::move(path);
    file.size = data->size();
    file.readAt = [data](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        got = 0;
        // This test also keeps the subtraction below from wrapping. With 10 bytes held, a read of
        // 4 at offset 8 gets 2, and one at offset 10 gets 0 without an error.
        if (offset < data->size()) {
            got = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), data->size() - offset));
            std::memcpy(into.data(), data->data() + offset, got);
        }
        return Error();
    };
    file.close = [] { return Error(); };
    return file;
}

Error openArchive(PackageFile file, ZipArchive& archive, ArchiveEvidence* evidence) {
    archive = ZipArchive{};
    if (evidence) *evidence = ArchiveEvidence{};
    std::vector<ZipEntry> entries;
    Error error = readDirectory(file, entries, evidence);
    if (!error) error = readLocalHeaders(file, entries, evidence);
    if (error) {
        if (file.close) (void)file.close();  // the reading failure is the one reported
        return error;
    }
    // Atomic, so archives opened on several threads still get different serials; the first is 1,
    // leaving 0 to an archive never opened.
    static std::atomic<std::uint64_t> lastSerial{0};
    archive.file = std::move(file);
    archive.entries = std::move(entries);
    archive.serial = ++lastSerial;
    return {};
}

Error closeArchive(ZipArchive& archive) {
    Error result;
    if (archive.file.close) {
        result = archive.file.close();
        // Cleared even after a failed close, so a second call does nothing and returns no error.
        archive.file.close = nullptr;
    }
    return result;
}

}  // namespace bm
