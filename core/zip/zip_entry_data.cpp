#include "core/zip/zip_reader.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/zip/crc32.h"
#include "core/zip/inflate.h"
#include "core/zip/read_window.h"
#include "core/zip/zip_layout.h"
#include "core/zip/zip_reader_messages.h"

namespace bm {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

Error failure(std::string_view message) { return Error(std::string(message)); }

}  // namespace

struct EntryReader {
    const PackageFile* file = nullptr;
    const ZipEntry* entry = nullptr;  // in the archive, which outlives the reader
    std::uint64_t dataStart = 0;
    std::uint64_t dataEnd = 0;     // dataStart + compressed size, saturated
    std::uint64_t readOffset = 0;  // next compressed byte to read from the file
    std::uint64_t delivered = 0;
    std::uint32_t crc = 0;
    bool ended = false;
    Error failed;               // repeated by every later read once set
    bool streamFailed = false;  // a deflate failure that closing repeats

    // Entries follow one another in the file, so one read serves the headers and data
    // of many small entries. Kept from entry to entry of the same archive. Its requests
    // read a whole window of an entry's data as it is read, and 64 KiB from the start of
    // its data when it is opened (its first window, for a large entry) and from its data
    // descriptor; a read that fails is repeated for the bytes asked for alone, so that a
    // failure is the one that read gives.
    ReadWindow window{kEntryReadWindow};
    std::uint64_t windowArchive = 0;  // the serial of the archive whose bytes it holds

    // Deflate entries only: the decoder, made for the first deflate entry the reader
    // reads and reset for the ones after it, and the compressed bytes the window holds
    // that it has not taken yet.
    InflaterPtr inflater;
    std::span<const std::uint8_t> input;
    bool inputFinal = false;
};

void EntryReaderDeleter::operator()(EntryReader* reader) const { delete reader; }

Error openEntry(const ZipArchive& archive, std::size_t index, EntryReaderPtr& reader) {
    // A reader held already is used again, with its window and decoder; a failure
    // leaves none.
    EntryReaderPtr opened = std::move(reader);
    if (index >= archive.entries.size()) return failure(kNoSuchEntry);
    const ZipEntry& entry = archive.entries[index];
    const PackageFile& file = archive.file;

    if (entry.localHeader == LocalHeader::PastEnd) return failure(kEof);
    if (!opened) opened.reset(new EntryReader);
    if (opened->windowArchive != archive.serial) {
        opened->windowArchive = archive.serial;
        opened->window.forget();
    }
    opened->file = &file;
    if (entry.localHeader == LocalHeader::NoSignature) return failure(kNotZip);
    if (entry.method != 0 && entry.method != 8) return failure(kUnsupportedMethod);

    opened->entry = &entry;
    // Where the data begin was read with the directory: the data read are the ones whose
    // range was checked against the other entries'.
    opened->dataStart = entry.dataOffset;
    if (entry.compressedSize > 0) {
        // The window takes the data of this entry and, when they are small, of the entries
        // after it, with one read. It reads no more than 64 KiB past a small entry's data:
        // entries listed in another order than their data's (each open then misses the
        // window) cost no more than that each. A failure is met again, and reported, by
        // the read that needs those bytes.
        std::span<const std::uint8_t> data;
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize, kEntryReadWindow));
        (void)opened->window.fetch(file, opened->dataStart, length, kReadWindow, kReadAskedAlone, data);
    }
    opened->dataEnd =
        entry.compressedSize > kMax64 - opened->dataStart ? kMax64 : opened->dataStart + entry.compressedSize;
    opened->readOffset = opened->dataStart;
    opened->delivered = 0;
    opened->crc = 0;
    opened->ended = false;
    opened->failed.message.clear();
    opened->streamFailed = false;
    opened->input = {};
    opened->inputFinal = false;
    if (entry.method == 8) {
        if (opened->inflater) {
            resetInflater(*opened->inflater);
        } else {
            opened->inflater = makeInflater();
        }
    }
    reader = std::move(opened);
    return {};
}

namespace {

ReadResult fail(EntryReader& reader, std::size_t count, Error error, bool streamFailure = false) {
    reader.failed = std::move(error);
    reader.streamFailed = streamFailure;
    return ReadResult{count, ReadStatus::Failed, reader.failed};
}

// The data descriptor's CRC-32: 12 bytes (CRC and the two 32-bit sizes) after the
// data, or 16 when they begin with the optional signature.
Error readDescriptorCrc(EntryReader& reader, std::uint32_t& crc) {
    std::span<const std::uint8_t> descriptor;
    if (reader.dataEnd != kMax64) {
        if (Error error =
                reader.window.fetch(*reader.file, reader.dataEnd, 16, kReadWindow, kReadAskedAlone, descriptor)) {
            return error;
        }
    }
    const std::size_t got = descriptor.size();
    const bool hasSignature = got >= 4 && le32(descriptor.data()) == kDescriptorSignature;
    if (got < (hasSignature ? 16u : 12u)) return failure(kUnexpectedEof);
    crc = le32(descriptor.data() + (hasSignature ? 4 : 0));
    return {};
}

// The end-of-entry checks, in order: the size, the descriptor's CRC, the data's CRC.
ReadResult finish(EntryReader& reader, std::size_t count) {
    const ZipEntry& entry = *reader.entry;
    if (reader.delivered != entry.uncompressedSize) return fail(reader, count, failure(kUnexpectedEof));
    if (entry.flags & kFlagDataDescriptor) {
        std::uint32_t descriptorCrc = 0;
        if (Error error = readDescriptorCrc(reader, descriptorCrc)) return fail(reader, count, std::move(error));
        if (descriptorCrc != entry.crc32 || reader.crc != entry.crc32) return fail(reader, count, failure(kChecksum));
    } else if (entry.crc32 != 0 && reader.crc != entry.crc32) {
        return fail(reader, count, failure(kChecksum));
    }
    reader.ended = true;
    return ReadResult{count, ReadStatus::End, {}};
}

// Takes `count` freshly produced bytes into the count and the CRC.
void account(EntryReader& reader, const std::uint8_t* data, std::size_t count) {
    reader.delivered += count;
    reader.crc = crc32Update(reader.crc, data, count);
}

std::uint64_t allowedBytes(const EntryReader& reader) {
    return reader.delivered < reader.entry->uncompressedSize ? reader.entry->uncompressedSize - reader.delivered : 0;
}

ReadResult readStored(EntryReader& reader, std::span<std::uint8_t> buffer) {
    const std::uint64_t left = reader.dataEnd - reader.readOffset;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
    if (want == 0) return finish(reader, 0);
    std::size_t got = 0;
    if (reader.window.copyHeld(reader.readOffset, buffer.first(want))) {
        got = want;  // a small entry's data came with an earlier read
    } else if (Error error = readFile(*reader.file, reader.readOffset, buffer.first(want), got)) {
        return fail(reader, 0, std::move(error));
    }
    reader.readOffset += got;
    // Bytes past the uncompressed size are never delivered.
    const std::uint64_t allowed = allowedBytes(reader);
    if (got > allowed) {
        const std::size_t keep = static_cast<std::size_t>(allowed);
        account(reader, buffer.data(), keep);
        return fail(reader, keep, failure(kUnexpectedEof));
    }
    account(reader, buffer.data(), got);
    if (got < want) return finish(reader, got);  // the file ended before the data did
    return ReadResult{got, ReadStatus::More, {}};
}

// Makes compressed input available unless all of it was read.
Error refill(EntryReader& reader) {
    reader.input = {};
    const std::uint64_t end = std::min(reader.dataEnd, reader.file->size);
    const std::uint64_t left = end > reader.readOffset ? end - reader.readOffset : 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kEntryReadWindow, left));
    if (want > 0) {
        if (Error error = reader.window.fetch(*reader.file, reader.readOffset, want, kEntryReadWindow, kReadAskedAlone,
                                              reader.input)) {
            return error;
        }
    }
    const std::size_t got = reader.input.size();
    reader.readOffset += got;
    reader.inputFinal = got < want || reader.readOffset >= end;
    return {};
}

// Runs the decoder into `out` until it is full, the stream ends or fails.
InflateResult decode(EntryReader& reader, std::uint8_t* out, std::size_t room, Error& readError) {
    InflateResult total;
    for (;;) {
        if (reader.input.empty() && !reader.inputFinal) {
            if ((readError = refill(reader))) return total;
        }
        const InflateResult step = inflate(*reader.inflater, reader.input.data(), reader.input.size(),
                                           reader.inputFinal, out + total.produced, room - total.produced);
        reader.input = reader.input.subspan(step.consumed);
        total.produced += step.produced;
        total.status = step.status;
        total.corruptOffset = step.corruptOffset;
        if (step.status != InflateStatus::NeedsInput) return total;
        if (reader.inputFinal && reader.input.empty()) {
            total.status = InflateStatus::Truncated;  // no more input will come
            return total;
        }
    }
}

ReadResult readDeflated(EntryReader& reader, std::span<std::uint8_t> buffer) {
    // Decode at most one byte more than the entry may still deliver: that byte, if
    // it comes, shows the stream runs past the uncompressed size.
    const std::uint64_t allowed = allowedBytes(reader);
    const std::size_t room = buffer.size() > allowed ? static_cast<std::size_t>(allowed) + 1 : buffer.size();
    Error readError;
    InflateResult result = decode(reader, buffer.data(), room, readError);
    std::size_t produced = result.produced;
    if (produced > allowed) {
        const std::size_t keep = static_cast<std::size_t>(allowed);
        account(reader, buffer.data(), keep);
        return fail(reader, keep, failure(kUnexpectedEof));
    }
    account(reader, buffer.data(), produced);
    if (readError) return fail(reader, produced, std::move(readError), true);

    if (result.status == InflateStatus::OutputFull && produced == allowed) {
        // The buffer ended exactly at the uncompressed size: look one byte further so
        // that the end is reported with the last bytes, or the excess is caught.
        std::uint8_t probe = 0;
        result = decode(reader, &probe, 1, readError);
        if (readError) return fail(reader, produced, std::move(readError), true);
        if (result.produced > 0) return fail(reader, produced, failure(kUnexpectedEof));
    }
    switch (result.status) {
    case InflateStatus::StreamEnd: return finish(reader, produced);
    case InflateStatus::Truncated: return fail(reader, produced, failure(kUnexpectedEof), true);
    case InflateStatus::Corrupt: return fail(reader, produced, Error(corruptInputBefore(result.corruptOffset)), true);
    case InflateStatus::NeedsInput:
    case InflateStatus::OutputFull: break;
    }
    return ReadResult{produced, ReadStatus::More, {}};
}

}  // namespace

ReadResult readEntry(EntryReader& reader, std::span<std::uint8_t> buffer) {
    if (reader.failed) return ReadResult{0, ReadStatus::Failed, reader.failed};
    if (reader.ended) return ReadResult{0, ReadStatus::End, {}};
    if (buffer.empty()) return ReadResult{0, ReadStatus::More, {}};
    return reader.entry->method == 8 ? readDeflated(reader, buffer) : readStored(reader, buffer);
}

Error closeEntry(EntryReader& reader) {
    if (reader.streamFailed) return reader.failed;
    return {};
}

}  // namespace bm
