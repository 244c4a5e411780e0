// Opens the input as a package held in memory and reads every entry to its end, once
// through a large buffer and once through small ones. Besides the sanitizers'
// findings it checks what must hold for any input: both passes deliver the same bytes
// with the same outcome, no read delivers more than its buffer or an entry more than
// its uncompressed size, the end comes only with exactly that size, and a failure or
// the end, once reported, is reported again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zip_reader.h"

namespace {

// Enough to exercise the reader on every entry while keeping each run quick: a
// small input can declare (and a deflate stream can produce) far more.
constexpr std::uint64_t kMaxBytesPerEntry = 4u << 20;

void check(bool condition) {
    if (!condition) std::abort();
}

struct Pass {
    std::string openError;
    std::vector<std::uint8_t> data;
    bm::ReadStatus last = bm::ReadStatus::More;
    std::string error;
    std::string closeError;
};

Pass readEntry(const bm::ZipArchive& archive, std::size_t index, std::size_t chunk) {
    Pass pass;
    bm::EntryReaderPtr reader;
    if (bm::Error error = bm::openEntry(archive, index, reader)) {
        pass.openError = error.message;
        return pass;
    }
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        const bm::ReadResult result = bm::readEntry(*reader, buffer);
        check(result.count <= buffer.size());
        pass.data.insert(pass.data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.count));
        check(pass.data.size() <= archive.entries[index].uncompressedSize);
        pass.last = result.status;
        if (result.status == bm::ReadStatus::Failed) {
            pass.error = result.error.message;
            check(!pass.error.empty());
            const bm::ReadResult again = bm::readEntry(*reader, buffer);
            check(again.status == bm::ReadStatus::Failed && again.count == 0 && again.error.message == pass.error);
            break;
        }
        if (result.status == bm::ReadStatus::End) {
            check(pass.data.size() == archive.entries[index].uncompressedSize);  // the size check passed
            const bm::ReadResult again = bm::readEntry(*reader, buffer);
            check(again.status == bm::ReadStatus::End && again.count == 0);
            break;
        }
        if (pass.data.size() >= kMaxBytesPerEntry) break;
    }
    pass.closeError = bm::closeEntry(*reader).message;
    return pass;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bm::ZipArchive archive;
    if (bm::openArchive(bm::memoryPackageFile("fuzz.zip", std::vector<std::uint8_t>(data, data + size)), archive)) {
        return 0;
    }
    const std::size_t smallChunks[] = {1, 3, 64, 1000};
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const Pass large = readEntry(archive, i, 65536);
        const Pass small = readEntry(archive, i, smallChunks[i % 4]);
        check(large.openError == small.openError);
        if (large.data.size() >= kMaxBytesPerEntry || small.data.size() >= kMaxBytesPerEntry) continue;
        check(large.data == small.data);
        check(large.last == small.last);
        check(large.error == small.error);
        check(large.closeError == small.closeError);
    }
    check(!bm::closeArchive(archive));
    return 0;
}
