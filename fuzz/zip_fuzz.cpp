// Opens the input as a package held in memory and reads every entry to its end three
// times: through 64 KiB buffers, through small buffers of sizes drawn from the data
// (1 byte among them), and through buffers of exactly the bytes the entry has still to
// deliver (or one more), as a link text is read; the last makes the reader's window
// the whole buffer and sends it to its one-byte probe at the end of every deflate read.
// Every buffer is a heap block of exactly its size, made for that read, so
// AddressSanitizer sees a write even one byte past it.
//
// Besides the sanitizers' findings it checks what must hold for any input: the passes
// deliver the same bytes with the same outcome, no read delivers more than its buffer
// or an entry more than its uncompressed size, the end comes only with exactly that
// size, a failure or the end, once reported, is reported again, and every name is
// valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/text/utf.h"
#include "core/zip/zip_reader.h"
#include "fuzz/fuzz_checks.h"

namespace {

using bm::fuzz::check;
using bm::fuzz::samePrefix;

// Enough to exercise the reader on every entry while keeping each run quick: a small
// input can declare (and a deflate stream can produce) far more. The small-buffer pass
// stops sooner, as it reads a few bytes at a time.
constexpr std::uint64_t kMaxBytesPerEntry = 4u << 20;
constexpr std::uint64_t kMaxBytesSmallReads = 256u << 10;
constexpr std::size_t kLargeRead = 65536;

// Buffer sizes for one pass over one entry.
struct ReadSizes {
    enum Kind { Large, Small, Remaining } kind;
    std::uint32_t state = 1;
    std::size_t maxSmall = 1;
    std::size_t extra = 0;  // Remaining: 0 or 1 byte more than the entry has left

    std::size_t next(std::uint64_t left) {
        switch (kind) {
        case Large: return kLargeRead;
        case Small: state ^= state << 13, state ^= state >> 17, state ^= state << 5; return 1 + state % maxSmall;
        case Remaining: break;
        }
        const std::uint64_t size = std::min<std::uint64_t>(left + extra, kLargeRead);
        return size == 0 ? 1 : static_cast<std::size_t>(size);
    }
};

struct Pass {
    std::string openError;
    std::vector<std::uint8_t> data;
    bm::ReadStatus last = bm::ReadStatus::More;
    std::string error;
    std::string closeError;
    bool capped = false;
};

Pass readEntry(const bm::ZipArchive& archive, std::size_t index, ReadSizes sizes, std::uint64_t cap) {
    Pass pass;
    bm::EntryReaderPtr reader;
    if (bm::Error error = bm::openEntry(archive, index, reader)) {
        pass.openError = error.message;
        return pass;
    }
    const std::uint64_t declared = archive.entries[index].uncompressedSize;
    for (;;) {
        const std::size_t size = sizes.next(declared - pass.data.size());
        const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
        const bm::ReadResult result = bm::readEntry(*reader, {buffer.get(), size});
        check(result.count <= size);
        pass.data.insert(pass.data.end(), buffer.get(), buffer.get() + result.count);
        check(pass.data.size() <= declared);
        pass.last = result.status;
        if (result.status == bm::ReadStatus::Failed) {
            pass.error = result.error.message;
            check(!pass.error.empty());
            std::uint8_t one = 0;
            const bm::ReadResult again = bm::readEntry(*reader, {&one, 1});
            check(again.status == bm::ReadStatus::Failed && again.count == 0 && again.error.message == pass.error);
            break;
        }
        if (result.status == bm::ReadStatus::End) {
            check(pass.data.size() == declared);  // the size check passed
            std::uint8_t one = 0;
            const bm::ReadResult again = bm::readEntry(*reader, {&one, 1});
            check(again.status == bm::ReadStatus::End && again.count == 0);
            break;
        }
        if (pass.data.size() >= cap) {
            pass.capped = true;
            break;
        }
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
    // Names are read once, as UTF-8 or as code page 437: whatever the bytes, text.
    for (const bm::ZipEntry& entry : archive.entries) check(bm::isValidUtf8(entry.name));
    std::uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < size && i < 64; ++i) seed = (seed ^ data[size - 1 - i]) * 16777619u;
    seed |= 1;
    const std::size_t maxSmall[] = {1, 3, 64, 1000};
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const std::uint32_t entrySeed = seed + 0x9e3779b9u * static_cast<std::uint32_t>(i);
        const Pass large = readEntry(archive, i, {ReadSizes::Large}, kMaxBytesPerEntry);
        const Pass small = readEntry(archive, i, {ReadSizes::Small, entrySeed | 1, maxSmall[(entrySeed >> 8) % 4]},
                                     kMaxBytesSmallReads);
        const Pass remaining =
            readEntry(archive, i, {ReadSizes::Remaining, 1, 1, (entrySeed >> 12) & 1}, kMaxBytesPerEntry);
        for (const Pass* other : {&small, &remaining}) {
            check(other->openError == large.openError);
            if (large.capped || other->capped) {
                check(samePrefix(large.data, other->data));
                continue;
            }
            check(other->data == large.data);
            check(other->last == large.last);
            check(other->error == large.error);
            check(other->closeError == large.closeError);
        }
    }
    check(!bm::closeArchive(archive));
    return 0;
}
