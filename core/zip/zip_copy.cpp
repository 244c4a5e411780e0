#include "core/zip/zip_copy.h"

#include <algorithm>
#include <vector>

#include "core/zip/read_window.h"
#include "core/zip/zip_layout.h"
#include "core/zip/zip_reader_messages.h"

namespace bm {

namespace {

constexpr std::uint32_t kZip64Mark = 0xFFFFFFFFu;
constexpr std::uint16_t kZip64Version = 45;
// Copies go through one buffer of this size, so a large entry costs no more memory.
constexpr std::size_t kCopyPiece = 256 * 1024;

void put16(std::vector<std::uint8_t>& out, std::uint64_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    put32(out, value & 0xFFFFFFFFu);
    put32(out, value >> 32);
}
void set32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Exactly `into.size()` bytes of the archive's file from `offset`; fewer is the truncated
// package's "unexpected EOF".
Error readExactly(const PackageFile& file, std::uint64_t offset, std::span<std::uint8_t> into) {
    std::size_t got = 0;
    if (Error error = readFile(file, offset, into, got)) return error;
    return got == into.size() ? Error() : Error(kUnexpectedEof);
}

// Writes what goes through it and counts it.
struct Counted {
    const ByteSink& write;
    std::uint64_t& written;

    Error operator()(std::span<const std::uint8_t> bytes) const {
        if (Error error = write(bytes)) return error;
        written += bytes.size();
        return {};
    }
};

// Whether an extra field holds a ZIP64 field.
bool hasZip64Field(std::span<const std::uint8_t> extra) {
    bool found = false;
    forEachExtraField(extra, [&found](std::uint16_t tag, auto, auto) {
        found = tag == kZip64ExtraTag;
        return !found;
    });
    return found;
}

// Copies one entry's local record: the header with its name and extra field, the data,
// and the data descriptor after them, whose sizes are 8 bytes each where the local
// header holds a ZIP64 field, 4 otherwise.
Error copyLocalRecord(const PackageFile& file, const ZipEntry& entry, std::vector<std::uint8_t>& buffer,
                      const Counted& out) {
    const std::uint64_t headerLength = entry.dataOffset - entry.localHeaderOffset;
    buffer.resize(static_cast<std::size_t>(std::max<std::uint64_t>(headerLength, kCopyPiece)));
    const std::span<std::uint8_t> header(buffer.data(), static_cast<std::size_t>(headerLength));
    if (Error error = readExactly(file, entry.localHeaderOffset, header)) return error;
    const std::size_t nameLength = le16(header.data() + 26);
    const bool zip64Sizes = hasZip64Field(header.subspan(kLocalHeaderSize + nameLength));
    if (Error error = out(header)) return error;
    for (std::uint64_t at = 0; at < entry.compressedSize;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, entry.compressedSize - at));
        const std::span<std::uint8_t> bytes(buffer.data(), piece);
        if (Error error = readExactly(file, entry.dataOffset + at, bytes)) return error;
        if (Error error = out(bytes)) return error;
        at += piece;
    }
    if ((entry.flags & kFlagDataDescriptor) == 0) return {};
    const std::uint64_t descriptorOffset = entry.dataOffset + entry.compressedSize;
    std::uint8_t first[4];
    if (Error error = readExactly(file, descriptorOffset, first)) return error;
    const std::size_t descriptorLength = (le32(first) == kDescriptorSignature ? 4 : 0) + 4 + (zip64Sizes ? 16 : 8);
    const std::span<std::uint8_t> descriptor(buffer.data(), descriptorLength);
    if (Error error = readExactly(file, descriptorOffset, descriptor)) return error;
    return out(descriptor);
}

// The entry's central record with its local header at `offset`: the archive's own, its
// offset field changed, or moved into a ZIP64 field where it needs one (a ZIP64 field
// the record has is kept, with its values in their order).
Error centralRecord(const PackageFile& file, const ZipEntry& entry, std::uint64_t offset, const ZipLimits& limits,
                    std::vector<std::uint8_t>& record) {
    record.resize(kCentralHeaderSize);
    if (Error error = readExactly(file, entry.centralHeaderOffset, record)) return error;
    const std::size_t nameLength = le16(record.data() + 28);
    const std::size_t extraLength = le16(record.data() + 30);
    const std::size_t commentLength = le16(record.data() + 32);
    record.resize(kCentralHeaderSize + nameLength + extraLength + commentLength);
    if (Error error = readExactly(file, entry.centralHeaderOffset + kCentralHeaderSize,
                                  std::span(record).subspan(kCentralHeaderSize))) {
        return error;
    }
    const bool offsetInZip64 = le32(record.data() + 42) == kZip64Mark;
    if (!offsetInZip64 && offset < limits.offset) {
        set32(record.data() + 42, static_cast<std::uint32_t>(offset));
        return {};
    }
    // The ZIP64 values present, in their order: uncompressed size, compressed size and
    // offset, each where its 32-bit field holds the mark.
    const bool uncompressedInZip64 = le32(record.data() + 24) == kZip64Mark;
    const bool compressedInZip64 = le32(record.data() + 20) == kZip64Mark;
    std::vector<std::uint8_t> values;
    if (uncompressedInZip64) put64(values, entry.uncompressedSize);
    if (compressedInZip64) put64(values, entry.compressedSize);
    put64(values, offset);
    std::vector<std::uint8_t> extra;
    put16(extra, kZip64ExtraTag);
    put16(extra, values.size());
    extra.insert(extra.end(), values.begin(), values.end());
    // The other fields as they are; the old ZIP64 field gives way to the new one, and a
    // field cut short ends the walk as the reader ends it.
    forEachExtraField(std::span<const std::uint8_t>(record.data() + kCentralHeaderSize + nameLength, extraLength),
                      [&extra](std::uint16_t tag, auto, std::span<const std::uint8_t> whole) {
                          if (tag != kZip64ExtraTag) extra.insert(extra.end(), whole.begin(), whole.end());
                          return true;
                      });
    if (extra.size() > 0xFFFF) {
        return Error("the central record of " + entry.name + " cannot take the ZIP64 field its offset needs");
    }
    std::vector<std::uint8_t> rebuilt(record.begin(), record.begin() + kCentralHeaderSize);
    set32(rebuilt.data() + 42, kZip64Mark);
    rebuilt[30] = static_cast<std::uint8_t>(extra.size());
    rebuilt[31] = static_cast<std::uint8_t>(extra.size() >> 8);
    // Readers that honour the version needed expect 4.5 for ZIP64 fields.
    if (le16(rebuilt.data() + 6) < kZip64Version) {
        rebuilt[6] = static_cast<std::uint8_t>(kZip64Version);
        rebuilt[7] = 0;
    }
    rebuilt.insert(rebuilt.end(), record.begin() + kCentralHeaderSize,
                   record.begin() + static_cast<std::ptrdiff_t>(kCentralHeaderSize + nameLength));
    rebuilt.insert(rebuilt.end(), extra.begin(), extra.end());
    rebuilt.insert(rebuilt.end(), record.end() - static_cast<std::ptrdiff_t>(commentLength), record.end());
    record = std::move(rebuilt);
    return {};
}

// The end records: the ZIP64 end record and its locator where the count, the directory's
// size or its offset needs them, and the end record, its fields that do not fit marked.
std::vector<std::uint8_t> endRecords(std::uint64_t count, std::uint64_t directoryOffset, std::uint64_t directorySize,
                                     const ZipLimits& limits) {
    std::vector<std::uint8_t> out;
    const bool countTooLarge = count >= limits.count;
    const bool sizeTooLarge = directorySize >= limits.offset;
    const bool offsetTooLarge = directoryOffset >= limits.offset;
    if (countTooLarge || sizeTooLarge || offsetTooLarge) {
        const std::uint64_t zip64EndOffset = directoryOffset + directorySize;
        put32(out, kZip64EndSignature);
        put64(out, 44);  // the size of the rest of the record
        put16(out, kZip64Version);
        put16(out, kZip64Version);
        put32(out, 0);  // this disk
        put32(out, 0);  // the directory's disk
        put64(out, count);
        put64(out, count);
        put64(out, directorySize);
        put64(out, directoryOffset);
        put32(out, kZip64LocatorSignature);
        put32(out, 0);  // the disk of the ZIP64 end record
        put64(out, zip64EndOffset);
        put32(out, 1);  // disks in all
    }
    put32(out, kEndRecordSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, countTooLarge ? 0xFFFF : count);
    put16(out, countTooLarge ? 0xFFFF : count);
    put32(out, sizeTooLarge ? kZip64Mark : directorySize);
    put32(out, offsetTooLarge ? kZip64Mark : directoryOffset);
    put16(out, 0);  // no comment
    return out;
}

}  // namespace

Error copyEntries(const ZipArchive& archive, std::span<const std::size_t> chosen, const ByteSink& write,
                  const ZipLimits& limits, std::uint64_t& written) {
    written = 0;
    const Counted out{write, written};
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint64_t> offsets;
    offsets.reserve(chosen.size());
    for (const std::size_t index : chosen) {
        offsets.push_back(written);
        if (Error error = copyLocalRecord(archive.file, archive.entries[index], buffer, out)) return error;
    }
    const std::uint64_t directoryOffset = written;
    std::vector<std::uint8_t> record;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (Error error = centralRecord(archive.file, archive.entries[chosen[i]], offsets[i], limits, record)) {
            return error;
        }
        if (Error error = out(record)) return error;
    }
    return out(endRecords(chosen.size(), directoryOffset, written - directoryOffset, limits));
}

}  // namespace bm
