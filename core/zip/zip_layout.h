#pragma once
// The package format's records as the reader reads them, and the sizes of the reader's
// own reads. Declared once, for the reader's parts, the copy of entries and the tests
// that build packages around these sizes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace bm {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDescriptorSignature = 0x08074b50;

// The fixed parts of the records, before the names, extra fields and comments that
// follow them.
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;

// The extra fields' tags the reader and the copy of entries read.
inline constexpr std::uint16_t kZip64ExtraTag = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraTag = 0x7075;

// General purpose flag bit 3: the CRC-32 and the sizes follow the data.
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// The end record is searched for in the last 1 KiB first (where it sits when the
// archive comment is short), then in the last 65 KiB, which holds a record with the
// longest possible comment (22 + 65,535 bytes) wherever it starts.
inline constexpr std::uint64_t kEndSearchBlocks[] = {1024, 65 * 1024};

// The directory and the local headers are read through windows of this size, so a walk
// over many small headers costs one system read per 64 KiB.
inline constexpr std::size_t kReadWindow = 64 * 1024;

// Entry data are read through a larger window: every read of compressed input ends the
// decoder's call there, and each call starts with matches that reach back into its
// window, the slower copy, and ends with the newest 32 KiB copied into that window. With
// 256 KiB of input a call (about a megabyte of text) nearly every call ends at the end of
// the caller's buffer instead.
inline constexpr std::size_t kEntryReadWindow = 256 * 1024;

// The records' fields are little-endian.
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32); }

// Walks an extra field block, each field a tag (2 bytes), a size (2 bytes) and its data:
// `visit(tag, data, whole)` is told every field in order, `whole` the field with its
// tag and size, and stops the walk by returning false. The walk ends where fewer than 4
// bytes are left or a field's size runs past the block, as readers of the format end it.
template <typename Visit>
void forEachExtraField(std::span<const std::uint8_t> extra, Visit visit) {
    while (extra.size() >= 4) {
        const std::uint16_t tag = le16(extra.data());
        const std::size_t size = le16(extra.data() + 2);
        if (size > extra.size() - 4) return;
        if (!visit(tag, extra.subspan(4, size), extra.first(4 + size))) return;
        extra = extra.subspan(4 + size);
    }
}

}  // namespace bm
