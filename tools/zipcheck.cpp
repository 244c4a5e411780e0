// zipcheck [--over EARLIER]... PACKAGE: checks whether an update package would install,
// the way an update would extract it, but writes nothing. Every entry is opened, every
// name and link text checked for containment, every data stream decoded and its
// end-of-entry checks run, and each file, folder and link is kept in a model of the
// install directory as Windows keeps it, so an entry fails here where it would fail on a
// user's machine (a folder over a file, a link over an existing path, a read-only file
// written again...). Each EARLIER package is replayed into the model first, in the order
// given: the install the update meets.
//
// Success: one line with the entry count and the total bytes, exit 0. Failure: one line
// per entry that would fail ("entry N: <message>"; the extraction goes on past each, the
// entry taken as not written), then the first failure's message, where the update would
// stop, as the update log shows it, as the last line on standard output, exit 1. Bad
// arguments or an earlier package that cannot be read: a message on standard error,
// exit 2. A package that makes links also gets one warning line on standard error,
// whatever its status: what Windows asks of a link, the checker cannot see.

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

constexpr const char* kUsage =
    "usage: zipcheck [--over EARLIER]... PACKAGE\n"
    "Checks that PACKAGE would install: every entry is opened, every name and link text\n"
    "checked to stay inside the install directory, every data stream decoded and checked,\n"
    "and every file, folder and link kept in a model of the install directory as Windows\n"
    "keeps it. --over replays an earlier package into that model first (repeatable, in\n"
    "order): the install an update meets. Writes nothing. Lists every entry that would\n"
    "fail, then the first failure. Exit status: 0 good, 1 the package fails, 2 usage.\n";

struct Arguments {
    std::vector<std::string> earlier;
    std::string package;
};

bool parseArguments(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--over" && i + 1 < argc && argv[i + 1][0] != '\0') {
            arguments.earlier.emplace_back(argv[++i]);
        } else if (argument.empty() || argument.rfind("--", 0) == 0 || !arguments.package.empty()) {
            return false;
        } else {
            arguments.package = argument;
        }
    }
    return !arguments.package.empty();
}

// Extracts one package into the model, going on past every failing entry, each told to
// `failed`. Returns the first failure: an entry's (`entryFailed` set), or the package's
// own when it cannot be read at all.
bm::Error replay(const std::string& path, const bm::TargetFileSystem& target, bm::ExtractStats* stats,
                 const std::function<void(std::size_t index, const bm::Error&)>& failed, bool& entryFailed) {
    entryFailed = false;
    bm::PackageFile package;
    if (bm::Error opened = openPackage(path, package)) return opened;
    return bm::extractPackage(std::move(package), "", target, stats,
                              [&failed, &entryFailed](std::size_t index, const bm::Error& failure) {
                                  entryFailed = true;
                                  failed(index, failure);
                                  return true;
                              });
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        std::cerr << kUsage;
        return 2;
    }
    bm::InstallModel model;
    const bm::TargetFileSystem target = bm::modelTarget(model);
    bool entryFailed = false;
    for (const std::string& earlier : arguments.earlier) {
        // An earlier version's failures are not this package's: they are noted, and what
        // could be written stays in the model.
        const bm::Error failure = replay(
            earlier, target, nullptr,
            [&earlier](std::size_t index, const bm::Error& entryFailure) {
                std::cerr << "note: the earlier package " << bm::printableText(earlier) << ", entry " << index + 1
                          << ": " << bm::printableText(entryFailure.message) << '\n';
            },
            entryFailed);
        if (failure && !entryFailed) {
            std::cerr << "zipcheck: the earlier package cannot be replayed: " << bm::printableText(failure.message)
                      << '\n';
            return 2;
        }
    }
    bm::ExtractStats stats;
    // An empty install directory: target paths are the cleaned names themselves.
    const bm::Error result = replay(
        arguments.package, target, &stats,
        [](std::size_t index, const bm::Error& failure) {
            std::cout << "entry " << index + 1 << ": " << bm::printableText(failure.message) << '\n';
        },
        entryFailed);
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
