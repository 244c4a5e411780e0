#pragma once
// A file written under a temporary name beside where it belongs, and put there, replacing
// what was there, only once it is complete and checked: a reader of the final name sees
// the old file or the new one, never a part of one.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/error.h"

namespace bm {

class PendingFile {
public:
    // Creates "<path>.part-<process id>" for writing; the error names the path.
    Error create(const std::string& path);
    Error write(std::span<const std::uint8_t> bytes);
    // Writes what the system still holds to the disk and closes the file.
    Error finish();
    // Puts the finished file at its path, replacing a file there.
    Error keep();
    // Removes the temporary file, if any (what a failure leaves).
    void discard();

    const std::string& temporaryPath() const { return temporary_; }

    PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();  // discards a file not kept

private:
    struct Handle;
    std::string path_;
    std::string temporary_;
    std::unique_ptr<Handle> handle_;
    bool kept_ = false;
};

// Whether two paths name one existing file, whatever spelling or link reaches it.
bool isSameExistingFile(const std::string& a, const std::string& b);

}  // namespace bm
