#include "tools/output_file.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "win32/system/error_text.h"
#include "win32/system/file_identity.h"
#include "win32/system/handle.h"
#include "win32/system/wide_path.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace bm {

#ifdef _WIN32
struct PendingFile::Handle {
    FileHandle file;
};

Error PendingFile::create(const std::string& path) {
    path_ = path;
    temporary_ = path + ".part-" + std::to_string(GetCurrentProcessId());
    const SystemPath converted = systemPath(temporary_);
    if (converted.error) return fileError("create", temporary_, converted.error);
    handle_ = std::make_unique<Handle>();
    // No sharing: nobody reads a file that is still being written.
    handle_->file = FileHandle(
        CreateFileW(converted.text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle_->file) return systemError("create", temporary_, GetLastError());
    return {};
}

Error PendingFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(handle_->file.get(), bytes.data(), piece, &written, nullptr)) {
            return systemError("write", temporary_, GetLastError());
        }
        if (written == 0) return systemError("write", temporary_, ERROR_WRITE_FAULT);  // else no end
        bytes = bytes.subspan(written);
    }
    return {};
}

Error PendingFile::finish() {
    if (!FlushFileBuffers(handle_->file.get())) return systemError("write", temporary_, GetLastError());
    if (const DWORD error = handle_->file.close()) return systemError("close", temporary_, error);
    return {};
}

Error PendingFile::keep() {
    const SystemPath from = systemPath(temporary_);
    const SystemPath to = systemPath(path_);
    if (from.error || to.error) return fileError("rename", temporary_, from.error ? from.error : to.error);
    if (!MoveFileExW(from.text.c_str(), to.text.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return systemError("rename", temporary_ + " " + path_, GetLastError());
    }
    kept_ = true;
    return {};
}

void PendingFile::discard() {
    if (kept_ || temporary_.empty()) return;
    if (handle_) handle_->file.reset();
    const SystemPath converted = systemPath(temporary_);
    if (!converted.error) (void)DeleteFileW(converted.text.c_str());
    temporary_.clear();
}

bool isSameExistingFile(const std::string& a, const std::string& b) {
    const SystemPath first = systemPath(a);
    const SystemPath second = systemPath(b);
    if (first.error || second.error) return false;
    const std::optional<FileIdentity> one = fileIdentityAt(first.text);
    const std::optional<FileIdentity> other = fileIdentityAt(second.text);
    return one && other && sameFile(*one, *other);
}
#else
struct PendingFile::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

Error PendingFile::create(const std::string& path) {
    path_ = path;
    temporary_ = path + ".part-" + std::to_string(::getpid());
    handle_ = std::make_unique<Handle>();
    handle_->fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (handle_->fd < 0) return fileError("create", temporary_, std::strerror(errno));
    return {};
}

Error PendingFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(handle_->fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fileError("write", temporary_, std::strerror(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Error PendingFile::finish() {
    if (::fsync(handle_->fd) != 0) return fileError("write", temporary_, std::strerror(errno));
    const int fd = std::exchange(handle_->fd, -1);
    if (::close(fd) != 0) return fileError("close", temporary_, std::strerror(errno));
    return {};
}

Error PendingFile::keep() {
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return fileError("rename", temporary_ + " " + path_, std::strerror(errno));
    }
    kept_ = true;
    return {};
}

void PendingFile::discard() {
    if (kept_ || temporary_.empty()) return;
    handle_.reset();
    (void)::unlink(temporary_.c_str());
    temporary_.clear();
}

bool isSameExistingFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
#endif

PendingFile::PendingFile() = default;
PendingFile::~PendingFile() { discard(); }

}  // namespace bm
