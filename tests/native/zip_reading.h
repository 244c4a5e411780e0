#pragma once
// What the package reader's tests share: packages read back through the reader, entry by
// entry, and a package file that records its reads.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/zip/zip_reader.h"
#include "zip_builder.h"

namespace bm::ziptest {

using testzip::Bytes;
using testzip::bytesOf;

// Mixed content: compressible text with a stretch of pseudo-random bytes.
inline Bytes sampleContent(std::size_t size, std::uint32_t seed = 1) {
    Bytes out;
    out.reserve(size);
    std::uint32_t state = seed;
    while (out.size() < size) {
        if ((out.size() / 4096) % 3 == 2) {
            state = state * 1103515245u + 12345u;
            out.push_back(static_cast<std::uint8_t>(state >> 16));
        } else {
            const char* text = "the quick brown fox jumps over the lazy dog; ";
            out.push_back(static_cast<std::uint8_t>(text[out.size() % 45]));
        }
    }
    return out;
}

inline std::string openError(Bytes bytes) {
    ZipArchive archive;
    Error error = openArchive(memoryPackageFile("pkg.zip", std::move(bytes)), archive);
    if (!error) (void)closeArchive(archive);
    return error.message;
}

inline ZipArchive openOk(Bytes bytes) {
    ZipArchive archive;
    Error error = openArchive(memoryPackageFile("pkg.zip", std::move(bytes)), archive);
    EXPECT_FALSE(error) << error.message;
    return archive;
}

// What reading one entry to its end gave.
struct Outcome {
    std::string openError;  // openEntry's failure
    Bytes data;             // every byte delivered, also with End or Failed
    std::string error;      // the read failure, empty when End came
    std::string closeError;
    std::vector<std::size_t> counts;  // per read
};

// Through `reader`, which may hold a reader used for another entry before.
inline Outcome readThrough(const ZipArchive& archive, std::size_t index, EntryReaderPtr& reader,
                           std::size_t chunk = 4096) {
    Outcome outcome;
    if (Error error = openEntry(archive, index, reader)) {
        outcome.openError = error.message;
        return outcome;
    }
    Bytes buffer(chunk);
    for (int guard = 0; guard < 10'000'000; ++guard) {
        const ReadResult result = readEntry(*reader, buffer);
        outcome.counts.push_back(result.count);
        outcome.data.insert(outcome.data.end(), buffer.begin(),
                            buffer.begin() + static_cast<std::ptrdiff_t>(result.count));
        if (result.status == ReadStatus::More) continue;
        if (result.status == ReadStatus::Failed) {
            outcome.error = result.error.message;
            EXPECT_FALSE(outcome.error.empty());
        }
        break;
    }
    outcome.closeError = closeEntry(*reader).message;
    return outcome;
}

inline Outcome readThrough(const ZipArchive& archive, std::size_t index, std::size_t chunk = 4096) {
    EntryReaderPtr reader;
    return readThrough(archive, index, reader, chunk);
}

inline Outcome readOnly(Bytes bytes, std::size_t index = 0, std::size_t chunk = 4096) {
    ZipArchive archive = openOk(std::move(bytes));
    if (archive.entries.size() <= index) {
        ADD_FAILURE() << "no entry " << index;
        return {};
    }
    Outcome outcome = readThrough(archive, index, chunk);
    EXPECT_FALSE(closeArchive(archive));
    return outcome;
}

inline Bytes bytesFor(const testzip::Archive& archive) { return testzip::build(archive).bytes; }

inline testzip::Archive oneEntry(testzip::Entry entry) {
    testzip::Archive archive;
    archive.entries.push_back(std::move(entry));
    return archive;
}

using Read = std::pair<std::uint64_t, std::size_t>;  // where a read of the package starts, and its size

// The package `bytes` as a file whose every read is added to `reads`.
inline PackageFile recordingReads(const Bytes& bytes, std::vector<Read>& reads) {
    PackageFile file = memoryPackageFile("pkg.zip", bytes);
    file.readAt = [inner = file.readAt, &reads](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        reads.emplace_back(offset, into.size());
        return inner(offset, into, got);
    };
    return file;
}

}  // namespace bm::ziptest
