/*
 * Reads a package by position, repeating short reads until the span is full or the file ends, and
 * marks a buffer's unfilled tail for AddressSanitizer.
 */
#include "core/zip/read_window.h"

#if defined(__SANITIZE_ADDRESS__)
#define BM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BM_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef BM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace bm {

Error readFile(const PackageFile& file, std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
    got = 0;
    if (offset >= file.size || !file.readAt) return {};
    // Cannot wrap, as offset is below size here: with size 100 and offset 90, a 16-byte request is
    // cut to 10.
    const std::uint64_t left = file.size - offset;
    if (into.size() > left) into = into.first(static_cast<std::size_t>(left));
    while (got < into.size()) {
        std::size_t piece = 0;
        if (Error error = file.readAt(offset + got, into.subspan(got), piece)) return error;
        if (piece == 0) break;  // the file shrank since it was opened
        got += piece;
    }
    return {};
}

void markFilled([[maybe_unused]] std::uint8_t* buffer, [[maybe_unused]] std::size_t size,
                [[maybe_unused]] std::size_t filled) {
#ifdef BM_ADDRESS_SANITIZER
    // Lifts the marks of an earlier, shorter fill first; otherwise bytes filled since would still
    // be reported as unreadable.
    ASAN_UNPOISON_MEMORY_REGION(buffer, size);
    ASAN_POISON_MEMORY_REGION(buffer + filled, size - filled);
#endif
}

}  // namespace bm
