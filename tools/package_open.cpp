#include "tools/package_open.h"

#ifdef _WIN32
#include "win32/unzip/package_file.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#endif

namespace bm {

#ifdef _WIN32
Error openPackageForTool(const std::string& path, PackageFile& package) { return openPackageFile(path, package); }
#else
namespace {

// Positional reads (pread): no seek per read, no buffering in between, so an entry
// costs its header read and its data reads and nothing else.
struct OpenDescriptor {
    int fd = -1;
    ~OpenDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Error openPackageForTool(const std::string& path, PackageFile& package) {
    auto descriptor = std::make_shared<OpenDescriptor>();
    descriptor->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor->fd < 0) return fileError("open", path, std::strerror(errno));
    struct stat status {};
    if (::fstat(descriptor->fd, &status) != 0) return fileError("read", path, std::strerror(errno));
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
                return Error();
            }
            if (errno != EINTR) return fileError("read", path, std::strerror(errno));
        }
    };
    package.close = [descriptor, path]() {
        const int fd = std::exchange(descriptor->fd, -1);
        if (fd >= 0 && ::close(fd) != 0) return fileError("close", path, std::strerror(errno));
        return Error();
    };
    return {};
}
#endif

}  // namespace bm
