// The floor of extraction under Wine (not a test): writes the same directories, files and
// bytes as a package holds with CreateDirectoryW, CreateFileW, WriteFile and CloseHandle
// and nothing else. The data are decoded beforehand into memory, every directory is
// created once, parents first, and every file is written by one WriteFile; only the
// writing is timed. Compared with extract_bench.exe on new installs (bench/extract/floor.sh),
// it shows what the extraction loop, the reader and the target add to the file system's
// own cost.
//
//   extract_floor.exe PACKAGE INSTALL_DIR

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/install/extract.h"
#include "core/text/path.h"
#include "win32/system/wide_path.h"
#include "win32/unzip/package_file.h"

namespace {

struct FileToWrite {
    std::wstring path;
    std::vector<std::uint8_t> data;
};

struct Plan {
    std::vector<std::wstring> directories;  // parents before their children
    std::vector<FileToWrite> files;
    std::uint64_t bytes = 0;
};

void addDirectory(const std::string& path, const std::string& installDir, std::set<std::string>& seen, Plan& plan) {
    if (path.empty() || seen.count(path)) return;
    if (path != installDir) {
        const std::string parent = bm::parentPath(path);
        if (parent != path) addDirectory(parent, installDir, seen, plan);
    }
    seen.insert(path);
    plan.directories.push_back(bm::systemPath(path).text);
}

bm::Error makePlan(const std::string& package, const std::string& installDir, Plan& plan) {
    bm::PackageFile file;
    if (bm::Error error = bm::openPackageFile(package, file)) return error;
    bm::ZipArchive archive;
    if (bm::Error error = bm::openArchive(std::move(file), archive)) return error;
    std::set<std::string> seen;
    addDirectory(installDir, installDir, seen, plan);
    bm::EntryReaderPtr reader;
    bm::Error failure;
    for (std::size_t index = 0; index < archive.entries.size() && !failure; ++index) {
        const bm::ZipEntry& entry = archive.entries[index];
        const std::string path = bm::joinPath(installDir, entry.name);
        if (bm::entryKind(entry.mode) == bm::EntryKind::Directory) {
            addDirectory(path, installDir, seen, plan);
            continue;
        }
        if (bm::entryKind(entry.mode) != bm::EntryKind::File) continue;  // the packages here hold no links
        addDirectory(bm::parentPath(path), installDir, seen, plan);
        if ((failure = bm::openEntry(archive, index, reader))) break;
        FileToWrite out{bm::systemPath(path).text,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(entry.uncompressedSize))};
        std::size_t filled = 0;
        for (;;) {
            bm::ReadResult read = bm::readEntry(*reader, std::span(out.data).subspan(filled));
            filled += read.count;
            if (read.status == bm::ReadStatus::Failed) failure = std::move(read.error);
            if (read.status != bm::ReadStatus::More || filled == out.data.size()) break;
        }
        plan.bytes += out.data.size();
        plan.files.push_back(std::move(out));
    }
    (void)bm::closeArchive(archive);
    return failure;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: extract_floor PACKAGE INSTALL_DIR\n");
        return 2;
    }
    Plan plan;
    if (bm::Error error = makePlan(bm::fromWide(argv[1]), bm::fromWide(argv[2]), plan)) {
        std::printf("failed: %s\n", error.message.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (const std::wstring& directory : plan.directories) CreateDirectoryW(directory.c_str(), nullptr);
    for (const FileToWrite& file : plan.files) {
        const HANDLE handle = CreateFileW(file.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            std::printf("failed: open %ls: %lu\n", file.path.c_str(), GetLastError());
            return 1;
        }
        DWORD written = 0;
        const bool ok = file.data.empty() ||
                        WriteFile(handle, file.data.data(), static_cast<DWORD>(file.data.size()), &written, nullptr);
        CloseHandle(handle);
        if (!ok || written != file.data.size()) {
            std::printf("failed: write %ls\n", file.path.c_str());
            return 1;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("floor: %zu directories, %zu files, %.1f MB in %.3f s: %.0f files/s\n", plan.directories.size(),
                plan.files.size(), static_cast<double>(plan.bytes) / 1e6, elapsed,
                static_cast<double>(plan.files.size()) / elapsed);
    return 0;
}
