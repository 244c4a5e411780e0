// zipcheck PACKAGE: checks an update package the way an update would extract it, but
// writes nothing. Every entry is opened, every name and link text checked for
// containment, every data stream decoded and its end-of-entry checks run.
//
// Success: one line with the entry count and the total bytes, exit 0. First failure:
// the message the update log would carry, shown as the log shows it, as the last line on
// standard output, exit 1. Bad arguments: usage on standard error, exit 2. A package
// that makes links also gets one warning line on standard error, whatever its status:
// what Windows asks of a link, the checker cannot see.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "core/extract.h"
#include "core/install_model.h"
#include "core/logger.h"

#ifdef _WIN32
#include "win32/unzip/package_file.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The updater's own package file: reads at an explicit offset, the system's messages.
bm::Error openPackage(const std::string& path, bm::PackageFile& package) { return bm::openPackageFile(path, package); }
#else
// Positional reads (pread): no seek per read, no buffering in between, so an entry
// costs its header read and its data reads and nothing else.
struct OpenDescriptor {
    int fd = -1;
    ~OpenDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bm::Error openPackage(const std::string& path, bm::PackageFile& package) {
    auto descriptor = std::make_shared<OpenDescriptor>();
    descriptor->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor->fd < 0) return bm::fileError("open", path, std::strerror(errno));
    struct stat status {};
    if (::fstat(descriptor->fd, &status) != 0) return bm::fileError("read", path, std::strerror(errno));
    // A directory opens for reading but reads fail; it reads as empty, so the reader
    // refuses it as no package.
    package.path = path;
    package.size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
    package.readAt = [descriptor, path](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        got = 0;
        for (;;) {
            const ssize_t read = ::pread(descriptor->fd, into.data(), into.size(), static_cast<off_t>(offset));
            if (read >= 0) {
                got = static_cast<std::size_t>(read);
                return bm::Error();
            }
            if (errno != EINTR) return bm::fileError("read", path, std::strerror(errno));
        }
    };
    package.close = [descriptor, path]() {
        const int fd = std::exchange(descriptor->fd, -1);
        if (fd >= 0 && ::close(fd) != 0) return bm::fileError("close", path, std::strerror(errno));
        return bm::Error();
    };
    return {};
}
#endif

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
    if (!result) result = bm::extractPackage(std::move(package), "", bm::targetThatWritesNothing(), &stats);
    if (stats.links > 0) {
        std::cerr << "warning: the package makes " << stats.links
                  << " link(s): Windows creates a link only for a user who holds the privilege to create symbolic"
                     " links (error 1314 for standard users unless developer mode is on), never on FAT or exFAT"
                     " volumes, and the next update that holds the same link fails because it exists\n";
    }
    if (result) {
        std::cout << bm::printableText(result.message) << '\n';
        return 1;
    }
    std::cout << stats.entries << " entries, " << stats.bytesWritten << " bytes\n";
    return 0;
}
