#pragma once
// How the package reader reads its file: positional reads that never ask for bytes past
// the file's size, and a window that keeps what one read brought so that the requests
// for bytes close by cost no system read. The reader's own; core/zip/ alone includes it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "core/error.h"
#include "core/zip/zip_reader.h"

namespace bm {

// Reads into `into` from `offset`, never asking the file for bytes past its size;
// `got` falls short of into.size() only where the file ends.
Error readFile(const PackageFile& file, std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got);

// Under AddressSanitizer (tests, fuzzers), marks the bytes of a read buffer past the
// `filled` bytes read into it as unreadable, so that a look past the data read (by the
// decoder or a header parse) is reported as one past an allocation would be; with
// `filled` equal to `size`, makes the whole buffer usable again before it is written
// or resized. Nothing in other builds.
void markFilled(std::uint8_t* buffer, std::size_t size, std::size_t filled);

// The bytes of the file that one read put into a buffer, kept so that the next requests
// for bytes close by are served without a system read. Offsets come from the package,
// so whether a range lies inside is worked out without a sum that could overflow.
class ReadWindow {
public:
    // What a request the window does not hold costs when the read that fills it fails:
    // that failure, or a second read of the bytes asked for alone, so that a failure is
    // the one a read of them gives (the first read reached further than asked).
    enum class OnFailedReach : std::uint8_t { Report, ReadAskedAlone };

    ReadWindow() = default;
    // With a buffer of `capacity` bytes from the start, so that filling it allocates
    // nothing.
    explicit ReadWindow(std::size_t capacity) { reserve(capacity); }

    // Points `bytes` at up to `length` bytes of the file from `offset`; fewer only where
    // the file ends. Served from the window when it holds them all; otherwise the window
    // is filled from `offset` with `reach` bytes (at least `length`, the buffer grown
    // when it is smaller). A failure leaves `bytes` and the window empty.
    Error fetch(const PackageFile& file, std::uint64_t offset, std::size_t length, std::size_t reach,
                OnFailedReach onFailure, std::span<const std::uint8_t>& bytes) {
        bytes = {};
        if (!covers(offset, length)) {
            reach = std::max(reach, length);
            reserve(reach);
            if (Error error = fill(file, offset, reach, onFailure == OnFailedReach::ReadAskedAlone ? length : 0)) {
                return error;
            }
        }
        const auto from = static_cast<std::size_t>(offset - start_);
        bytes = std::span<const std::uint8_t>(bytes_.get() + from, std::min(length, filled_ - from));
        return {};
    }

    // Copies the bytes from `offset` into `into` when the window holds all of them, so
    // that data read along with an earlier request are not read again.
    bool copyHeld(std::uint64_t offset, std::span<std::uint8_t> into) const {
        if (!covers(offset, into.size())) return false;
        std::memcpy(into.data(), bytes_.get() + static_cast<std::size_t>(offset - start_), into.size());
        return true;
    }

    // Holds nothing any more (the bytes were another file's); the buffer stays.
    void forget() { filled_ = 0; }

private:
    // Makes the buffer at least `wanted` bytes long; a new buffer holds nothing.
    void reserve(std::size_t wanted) {
        if (size_ >= wanted) return;
        bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
        size_ = wanted;
        filled_ = 0;
    }

    // Does the window hold all of [offset, offset + length)?
    bool covers(std::uint64_t offset, std::size_t length) const {
        return offset >= start_ && offset - start_ <= filled_ && filled_ - (offset - start_) >= length;
    }

    // Fills the window with up to `reach` bytes (at most its size) from `offset`. When
    // that read fails and `fallback` is not zero, only `fallback` bytes are read again.
    // A failure leaves it empty.
    Error fill(const PackageFile& file, std::uint64_t offset, std::size_t reach, std::size_t fallback) {
        filled_ = 0;
        std::size_t got = 0;
        markFilled(bytes_.get(), size_, size_);
        if (Error error = readFile(file, offset, std::span(bytes_.get(), reach), got)) {
            if (fallback == 0) return error;
            if (Error again = readFile(file, offset, std::span(bytes_.get(), fallback), got)) return again;
        }
        markFilled(bytes_.get(), size_, got);
        start_ = offset;
        filled_ = got;
        return {};
    }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::uint64_t start_ = 0;  // the file offset of the first byte held
    std::size_t filled_ = 0;   // how many bytes from start_ the buffer holds
};

inline constexpr auto kReadAskedAlone = ReadWindow::OnFailedReach::ReadAskedAlone;

}  // namespace bm
