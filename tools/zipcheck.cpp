// zipcheck PACKAGE: checks an update package the way an update would extract it, but
// writes nothing. Every entry is opened, every name and link text checked for
// containment, every data stream decoded and its end-of-entry checks run.
//
// Success: one line with the entry count and the total bytes, exit 0. First failure:
// the message the update log would carry, as the last line on standard output, exit 1.
// Bad arguments: usage on standard error, exit 2.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "core/extract.h"

namespace {

// The package through the C library: positional reads by seeking, 64-bit offsets.
bool seekTo(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

long long sizeOf(std::FILE* file) {
#ifdef _WIN32
    return _fseeki64(file, 0, SEEK_END) == 0 ? _ftelli64(file) : -1;
#else
    return fseeko(file, 0, SEEK_END) == 0 ? static_cast<long long>(ftello(file)) : -1;
#endif
}

struct OpenStream {
    std::FILE* file = nullptr;
    ~OpenStream() {
        if (file) std::fclose(file);
    }
};

bm::Error openPackage(const std::string& path, bm::PackageFile& package) {
    auto stream = std::make_shared<OpenStream>();
    stream->file = std::fopen(path.c_str(), "rb");
    if (!stream->file) return bm::fileError("open", path, std::strerror(errno));
    const long long size = sizeOf(stream->file);
    if (size < 0) return bm::fileError("read", path, std::strerror(errno));
    package.path = path;
    package.size = static_cast<std::uint64_t>(size);
    package.readAt = [stream, path](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        got = 0;
        if (!seekTo(stream->file, offset)) return bm::fileError("read", path, std::strerror(errno));
        got = std::fread(into.data(), 1, into.size(), stream->file);
        if (got < into.size() && std::ferror(stream->file)) return bm::fileError("read", path, std::strerror(errno));
        return bm::Error();
    };
    package.close = [stream, path]() {
        std::FILE* file = std::exchange(stream->file, nullptr);
        if (file && std::fclose(file) != 0) return bm::fileError("close", path, std::strerror(errno));
        return bm::Error();
    };
    return {};
}

// A target that writes nothing: no directory exists, every file and link can be made.
bm::TargetFileSystem checkingTarget() {
    bm::TargetFileSystem target;
    target.createDirectories = [](const std::string&) {};
    target.openFile = [](const std::string&, bool, bm::OutputFile& file) {
        file.write = [](std::span<const std::uint8_t>) { return bm::Error(); };
        file.close = [] { return bm::Error(); };
        file.remove = [] {};
        return bm::Error();
    };
    target.createLink = [](const std::string&, const std::string&, bool) { return bm::Error(); };
    target.isDirectory = [](const std::string&) { return false; };
    return target;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << "usage: zipcheck PACKAGE\n"
                     "Checks that PACKAGE extracts cleanly: every entry is opened, every name and link\n"
                     "text checked to stay inside the install directory, every data stream decoded and\n"
                     "checked. Writes nothing. Exit status: 0 good, 1 the package fails, 2 usage.\n";
        return 2;
    }
    const std::string path = argv[1];
    bm::PackageFile package;
    bm::Error result = openPackage(path, package);
    bm::ExtractStats stats;
    // An empty install directory: target paths are the cleaned names themselves.
    if (!result) result = bm::extractPackage(std::move(package), "", checkingTarget(), &stats);
    if (result) {
        std::cout << result.message << '\n';
        return 1;
    }
    std::cout << stats.entries << " entries, " << stats.bytesWritten << " bytes\n";
    return 0;
}
