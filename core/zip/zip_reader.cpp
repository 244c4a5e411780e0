#include "core/zip/zip_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>
#include <utility>

#include "core/zip/crc32.h"
#include "core/zip/inflate.h"
#include "core/text/utf.h"
#include "core/zip/zip_reader_messages.h"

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
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

// The end record is searched for in the last 1 KiB first (where it sits when the
// archive comment is short), then in the last 65 KiB, which holds a record with the
// longest possible comment (22 + 65,535 bytes) wherever it starts.
constexpr std::uint64_t kEndSearchBlocks[] = {1024, 65 * 1024};

// The directory and the local headers are read through windows of this size, so a walk
// over many small headers costs one system read per 64 KiB.
constexpr std::size_t kReadWindow = 64 * 1024;

// Entry data are read through a larger window: every read of compressed input ends the
// decoder's call there, and each call starts with matches that reach back into its
// window, the slower copy, and ends with the newest 32 KiB copied into that window. With
// 256 KiB of input a call (about a megabyte of text) nearly every call ends at the end of
// the caller's buffer instead.
constexpr std::size_t kEntryReadWindow = 256 * 1024;

constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Mode word flags beyond the ones extraction tests (same bit layout as the others).
constexpr std::uint32_t kModeDevice = 1u << 26;
constexpr std::uint32_t kModeNamedPipe = 1u << 25;
constexpr std::uint32_t kModeSocket = 1u << 24;
constexpr std::uint32_t kModeSetuid = 1u << 23;
constexpr std::uint32_t kModeSetgid = 1u << 22;
constexpr std::uint32_t kModeCharDevice = 1u << 21;
constexpr std::uint32_t kModeSticky = 1u << 20;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32); }

Error failure(std::string_view message) { return Error(std::string(message)); }

// Reads into `into` from `offset`, never asking the file for bytes past its size;
// `got` falls short of into.size() only where the file ends.
Error readFile(const PackageFile& file, std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
    got = 0;
    if (offset >= file.size || !file.readAt) return {};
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

// Under AddressSanitizer (tests, fuzzers), marks the bytes of a read buffer past the
// `filled` bytes read into it as unreadable, so that a look past the data read (by the
// decoder or a header parse) is reported as one past an allocation would be; with
// `filled` equal to `size`, makes the whole buffer usable again before it is written
// or resized. Nothing in other builds.
void markFilled([[maybe_unused]] std::uint8_t* buffer, [[maybe_unused]] std::size_t size,
                [[maybe_unused]] std::size_t filled) {
#ifdef BM_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(buffer, size);
    ASAN_POISON_MEMORY_REGION(buffer + filled, size - filled);
#endif
}

// Does [offset, offset + length) lie wholly inside the file?
bool fits(const PackageFile& file, std::uint64_t offset, std::uint64_t length) {
    return offset <= file.size && length <= file.size - offset;
}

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

constexpr auto kReadAskedAlone = ReadWindow::OnFailedReach::ReadAskedAlone;

struct DirectoryEnd {
    std::uint64_t recordCount = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t commentEnd = 0;  // the file offset just past the end record's comment
};

// Scans a block backwards for the end record signature whose comment ends inside the
// block; the match nearest the end wins. Returns the record's index or -1.
std::ptrdiff_t findEndRecordInBlock(const std::vector<std::uint8_t>& block) {
    if (block.size() < kEndRecordSize) return -1;
    for (std::size_t i = block.size() - kEndRecordSize + 1; i-- > 0;) {
        if (block[i] == 0x50 && block[i + 1] == 0x4B && block[i + 2] == 0x05 && block[i + 3] == 0x06) {
            const std::size_t commentLength = le16(&block[i + 20]);
            if (i + kEndRecordSize + commentLength <= block.size()) return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

Error readZip64End(const PackageFile& file, std::uint64_t endRecordOffset, DirectoryEnd& end) {
    if (endRecordOffset < kZip64LocatorSize) return {};
    std::uint8_t locator[kZip64LocatorSize];
    std::size_t got = 0;
    if (Error error = readFile(file, endRecordOffset - kZip64LocatorSize, locator, got)) return error;
    if (got < sizeof locator) return failure(kEof);
    // A locator that does not qualify is ignored: the end record's values stand.
    if (le32(locator) != kZip64LocatorSignature || le32(locator + 4) != 0 || le32(locator + 16) != 1) return {};

    const std::uint64_t recordOffset = le64(locator + 8);
    if (!fits(file, recordOffset, kZip64EndSize)) return failure(kEof);
    std::uint8_t record[kZip64EndSize];
    if (Error error = readFile(file, recordOffset, record, got)) return error;
    if (got < sizeof record) return failure(kEof);
    if (le32(record) != kZip64EndSignature) return failure(kNotZip);
    end.recordCount = le64(record + 32);
    end.directorySize = le64(record + 40);
    end.directoryOffset = le64(record + 48);
    return {};
}

Error readDirectoryEnd(const PackageFile& file, DirectoryEnd& end) {
    std::vector<std::uint8_t> block;
    std::uint64_t endRecordOffset = 0;
    bool found = false;
    for (const std::uint64_t blockSize : kEndSearchBlocks) {
        const std::uint64_t length = std::min(blockSize, file.size);
        block.assign(static_cast<std::size_t>(length), 0);
        std::size_t got = 0;
        if (Error error = readFile(file, file.size - length, block, got)) return error;
        const std::ptrdiff_t index = findEndRecordInBlock(block);
        if (index >= 0) {
            const std::uint8_t* record = block.data() + index;
            end.recordCount = le16(record + 10);
            end.directorySize = le32(record + 12);
            end.directoryOffset = le32(record + 16);
            endRecordOffset = file.size - length + static_cast<std::uint64_t>(index);
            end.commentEnd = endRecordOffset + kEndRecordSize + le16(record + 20);
            found = true;
            break;
        }
        if (length == file.size) break;  // the whole file was searched
    }
    if (!found) return failure(kNotZip);

    if (end.recordCount == 0xFFFF || end.directorySize == kMax32 || end.directoryOffset == kMax32) {
        if (Error error = readZip64End(file, endRecordOffset, end)) return error;
    }
    if (end.directoryOffset >= file.size) return failure(kNotZip);
    return {};
}

std::uint32_t unixMode(std::uint32_t mode) {
    std::uint32_t word = mode & 0777;
    switch (mode & 0xF000) {
    case 0x6000: word |= kModeDevice; break;
    case 0x2000: word |= kModeDevice | kModeCharDevice; break;
    case 0x4000: word |= kModeDirectory; break;
    case 0x1000: word |= kModeNamedPipe; break;
    case 0xA000: word |= kModeSymlink; break;
    case 0xC000: word |= kModeSocket; break;
    default: break;  // 0x8000, a regular file, and unknown types set nothing
    }
    if (mode & 0x400) word |= kModeSetgid;
    if (mode & 0x800) word |= kModeSetuid;
    if (mode & 0x200) word |= kModeSticky;
    return word;
}

std::uint32_t msDosMode(std::uint32_t attributes) {
    std::uint32_t word = (attributes & 0x10) ? (kModeDirectory | 0777) : 0666;
    if (attributes & 0x01) word &= ~std::uint32_t{0222};
    return word;
}

std::uint32_t modeWord(const ZipEntry& entry) {
    std::uint32_t word = 0;
    switch (entry.hostSystem) {
    case 0:   // MS-DOS and OS/2 (FAT)
    case 11:  // NTFS
    case 14:  // VFAT
        word = msDosMode(entry.externalAttributes & 0xFF);
        break;
    case 3:   // Unix
    case 19:  // OS X
        word = unixMode(entry.externalAttributes >> 16);
        break;
    default: break;
    }
    if (!entry.name.empty() && entry.name.back() == '/') word |= kModeDirectory;
    return word;
}

// Takes the 64-bit values of the ZIP64 extra field (tag 1) for the header fields that
// hold 0xFFFFFFFF. False: a needed value is missing, the header is bad.
bool applyZip64Extra(const std::uint8_t* extra, std::size_t length, ZipEntry& entry) {
    bool needUncompressed = entry.uncompressedSize == kMax32;
    bool needCompressed = entry.compressedSize == kMax32;
    bool needOffset = entry.localHeaderOffset == kMax32;
    while (length >= 4) {
        const std::uint16_t tag = le16(extra);
        const std::size_t size = le16(extra + 2);
        extra += 4;
        length -= 4;
        if (size > length) break;
        if (tag == 0x0001) {
            const std::uint8_t* value = extra;
            std::size_t left = size;
            auto take = [&](bool& need, std::uint64_t& field) {
                if (!need) return true;
                need = false;
                if (left < 8) return false;
                field = le64(value);
                value += 8;
                left -= 8;
                return true;
            };
            if (!take(needUncompressed, entry.uncompressedSize) || !take(needCompressed, entry.compressedSize) ||
                !take(needOffset, entry.localHeaderOffset)) {
                return false;
            }
        }
        extra += size;
        length -= size;
    }
    // An uncompressed size of 0xFFFFFFFF without a ZIP64 value is a plausible real
    // size; a compressed size or offset of that value is not.
    return !needCompressed && !needOffset;
}

// A name as text, read once here so that every later decision and message sees the
// same one. With the UTF-8 flag (bit 11) the bytes are UTF-8. Without it they are in
// the format's original code page 437, as Windows' own zip tool and older tools write
// them; but most tools that leave the flag clear (on Linux and macOS) write UTF-8, and
// a name that reads as valid UTF-8 is almost never meant as code page 437, so such a
// name stays UTF-8. Bytes that are not valid UTF-8 in a UTF-8 name become U+FFFD, as
// the system would read them.
std::string nameText(std::string_view stored, std::uint16_t flags) {
    constexpr std::uint16_t kUtf8Flag = 0x0800;
    if (isValidUtf8(stored)) return std::string(stored);  // the usual name, checked once
    if ((flags & kUtf8Flag) == 0) return codePage437ToUtf8(stored);
    return validUtf8(stored);
}

enum class HeaderResult { Read, NoSignature, CutShort, BadZip64 };

// The name an Info-ZIP Unicode Path extra field (tag 0x7075: a version of 1, the CRC-32
// of the stored name, the name in UTF-8) gives, where the field was written for this
// stored name and names another file than `installedName`; empty otherwise. Tools that
// read the field take its name only while its checksum matches the stored name.
std::string unicodePathName(std::string_view storedName, std::string_view installedName, const std::uint8_t* extra,
                            std::size_t length) {
    constexpr std::uint16_t kUnicodePathTag = 0x7075;
    constexpr std::size_t kFixedPart = 5;  // version and CRC-32
    while (length >= 4) {
        const std::uint16_t tag = le16(extra);
        const std::size_t size = le16(extra + 2);
        extra += 4;
        length -= 4;
        if (size > length) break;
        if (tag == kUnicodePathTag && size >= kFixedPart && extra[0] == 1 &&
            le32(extra + 1) ==
                crc32Update(0, reinterpret_cast<const std::uint8_t*>(storedName.data()), storedName.size())) {
            const std::string name =
                validUtf8(std::string_view(reinterpret_cast<const char*>(extra + kFixedPart), size - kFixedPart));
            return name == installedName ? std::string() : name;
        }
        extra += size;
        length -= size;
    }
    return {};
}

Error readCentralHeader(const PackageFile& file, ReadWindow& window, std::uint64_t& offset, ZipEntry& entry,
                        HeaderResult& result, std::string* unicodePath) {
    // The directory is read a window at a time from wherever a header lies; a read that
    // fails is the directory's failure.
    constexpr auto kReportFailure = ReadWindow::OnFailedReach::Report;
    std::span<const std::uint8_t> fixed;
    if (Error error = window.fetch(file, offset, kCentralHeaderSize, kReadWindow, kReportFailure, fixed)) return error;
    if (fixed.size() < kCentralHeaderSize) {
        result = HeaderResult::CutShort;
        return {};
    }
    const std::uint8_t* header = fixed.data();
    if (le32(header) != kCentralHeaderSignature) {
        result = HeaderResult::NoSignature;
        return {};
    }
    entry.hostSystem = static_cast<std::uint8_t>(le16(header + 4) >> 8);
    entry.flags = le16(header + 8);
    entry.method = le16(header + 10);
    entry.crc32 = le32(header + 16);
    entry.compressedSize = le32(header + 20);
    entry.uncompressedSize = le32(header + 24);
    const std::size_t nameLength = le16(header + 28);
    const std::size_t extraLength = le16(header + 30);
    const std::size_t commentLength = le16(header + 32);
    entry.externalAttributes = le32(header + 38);
    entry.localHeaderOffset = le32(header + 42);

    const std::size_t variableLength = nameLength + extraLength + commentLength;
    std::span<const std::uint8_t> variableBytes;
    if (Error error = window.fetch(file, offset + kCentralHeaderSize, variableLength, kReadWindow, kReportFailure,
                                   variableBytes)) {
        return error;
    }
    if (variableBytes.size() < variableLength) {
        result = HeaderResult::CutShort;
        return {};
    }
    const std::uint8_t* variable = variableBytes.data();
    const std::string_view storedName(reinterpret_cast<const char*>(variable), nameLength);
    entry.name = nameText(storedName, entry.flags);
    if (!applyZip64Extra(variable + nameLength, extraLength, entry)) {
        result = HeaderResult::BadZip64;
        return {};
    }
    if (unicodePath) *unicodePath = unicodePathName(storedName, entry.name, variable + nameLength, extraLength);
    entry.mode = modeWord(entry);
    entry.centralHeaderOffset = offset;
    offset += kCentralHeaderSize + variableLength;
    result = HeaderResult::Read;
    return {};
}

Error readDirectory(const PackageFile& file, std::vector<ZipEntry>& entries, ArchiveEvidence* evidence) {
    DirectoryEnd end;
    if (Error error = readDirectoryEnd(file, end)) return error;
    if (evidence) {
        evidence->bytesAfter = file.size > end.commentEnd ? file.size - end.commentEnd : 0;
        evidence->bytesBefore = end.directoryOffset;  // the first local header's, once there is one
    }

    // The announced count is only compared at the end; what is set aside for it is
    // bounded by what the bytes after the directory offset can hold.
    const std::uint64_t room = (file.size - end.directoryOffset) / kCentralHeaderSize;
    entries.reserve(static_cast<std::size_t>(std::min({end.recordCount, room, std::uint64_t{1} << 16})));

    ReadWindow window;
    std::uint64_t offset = end.directoryOffset;
    HeaderResult result = HeaderResult::Read;
    std::string unicodePath;
    for (;;) {
        ZipEntry entry;
        if (Error error = readCentralHeader(file, window, offset, entry, result, evidence ? &unicodePath : nullptr)) {
            return error;
        }
        if (result != HeaderResult::Read) break;
        if (!unicodePath.empty()) evidence->unicodePathNames.push_back({entries.size(), std::move(unicodePath)});
        unicodePath.clear();
        entries.push_back(std::move(entry));
    }
    // The end record holds the count modulo 65,536 when there are more entries than
    // its 16 bits can count, so that is what is compared.
    if ((entries.size() & 0xFFFF) != (end.recordCount & 0xFFFF)) {
        return failure(result == HeaderResult::CutShort ? kUnexpectedEof : kNotZip);
    }
    return {};
}

// Compressed data that two entries share: many records naming one local header, or a
// stored entry whose data quote the entries after it, make a small package deliver the
// same large data again and again. Only data count, from an entry's data start to the
// end of its compressed size, so headers that touch do not, nor do entries without
// data. `order` holds the entries' indices; it is used up.
Error refuseOverlappingData(const std::vector<ZipEntry>& entries, std::vector<std::size_t>& order) {
    std::erase_if(order, [&](std::size_t index) {
        return entries[index].localHeader != LocalHeader::Read || entries[index].compressedSize == 0;
    });
    const auto byDataStart = [&](std::size_t a, std::size_t b) {
        return entries[a].dataOffset < entries[b].dataOffset;
    };
    if (!std::is_sorted(order.begin(), order.end(), byDataStart)) std::sort(order.begin(), order.end(), byDataStart);
    // Sorted by their starts, ranges that share no byte each begin at or after the end of
    // the one before.
    std::uint64_t reached = 0;
    for (const std::size_t index : order) {
        const ZipEntry& entry = entries[index];
        if (entry.dataOffset < reached) return failure(kNotZip);
        reached = entry.compressedSize > kMax64 - entry.dataOffset ? kMax64 : entry.dataOffset + entry.compressedSize;
    }
    return {};
}

// Reads every entry's local header for the start of its data, then refuses data that
// overlap. The headers are read in the order of their offsets, and one read takes a
// header together with those that follow it within a read window, up to the last of
// them: the package is read about once over at most (the gaps between headers that lie
// close together), and the data of a large entry are skipped.
// The name a local header gives its entry where it names another file than the
// directory's name, read as that name is read; empty otherwise. Most headers hold the
// directory's bytes, which is one comparison.
std::string otherLocalName(std::string_view localName, std::uint16_t localFlags, const ZipEntry& entry) {
    if (localName == entry.name) return {};
    std::string name = nameText(localName, localFlags);
    return name == entry.name ? std::string() : name;
}

Error readLocalHeaders(const PackageFile& file, std::vector<ZipEntry>& entries, ArchiveEvidence* evidence) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto byOffset = [&](std::size_t a, std::size_t b) {
        return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
    };
    // Tools write the directory in the order of the entries in the file.
    if (!std::is_sorted(order.begin(), order.end(), byOffset)) std::sort(order.begin(), order.end(), byOffset);

    ReadWindow window(kReadWindow);
    // The bytes of a header that are read: its fixed part, and with evidence its name,
    // whose length the directory's name gives (the local name is read again should it be
    // longer).
    const auto headerBytes = [&](std::size_t index) {
        return kLocalHeaderSize + (evidence ? entries[index].name.size() : 0);
    };
    // The last header (in `order`) that a read from the current one takes along. Headers
    // only lie further on, so it only moves forward: finding it costs one step a header
    // over the whole walk, however many records name the same header.
    std::size_t last = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        ZipEntry& entry = entries[order[i]];
        const std::uint64_t offset = entry.localHeaderOffset;
        if (!fits(file, offset, kLocalHeaderSize)) {
            entry.localHeader = LocalHeader::PastEnd;
            continue;
        }
        last = std::max(last, i);
        while (last + 1 < order.size()) {
            const std::uint64_t nextOffset = entries[order[last + 1]].localHeaderOffset;
            const std::size_t nextBytes = headerBytes(order[last + 1]);
            if (!fits(file, nextOffset, kLocalHeaderSize) || nextBytes > kReadWindow ||
                nextOffset - offset > kReadWindow - nextBytes) {
                break;
            }
            ++last;
        }
        const auto reach =
            static_cast<std::size_t>(entries[order[last]].localHeaderOffset - offset) + headerBytes(order[last]);
        // Bytes between the headers are only read along: a failure there is the failure
        // of an entry's data, met when that entry is read.
        std::span<const std::uint8_t> fixed;
        if (Error error = window.fetch(file, offset, kLocalHeaderSize, reach, kReadAskedAlone, fixed)) {
            return error;
        }
        if (fixed.size() < kLocalHeaderSize) {  // the file shrank since it was opened
            entry.localHeader = LocalHeader::PastEnd;
            continue;
        }
        const std::uint8_t* header = fixed.data();
        if (le32(header) != kLocalHeaderSignature) {
            entry.localHeader = LocalHeader::NoSignature;
            continue;
        }
        // The header fits in the file, so this sum stays far from overflowing.
        const std::size_t nameLength = le16(header + 26);
        entry.dataOffset = offset + kLocalHeaderSize + nameLength + le16(header + 28);
        if (evidence) {
            const std::uint16_t localFlags = le16(header + 6);
            evidence->bytesBefore = std::min(evidence->bytesBefore, offset);
            // Usually in the window already: it reaches past the last header it takes
            // by that entry's name.
            std::span<const std::uint8_t> named;
            if (Error error =
                    window.fetch(file, offset, kLocalHeaderSize + nameLength, reach, kReadAskedAlone, named)) {
                return error;
            }
            const std::string_view localName(reinterpret_cast<const char*>(named.data()) + kLocalHeaderSize,
                                             named.size() - kLocalHeaderSize);
            if (std::string other = otherLocalName(localName, localFlags, entry); !other.empty()) {
                evidence->localHeaderNames.push_back({order[i], std::move(other)});
            }
        }
    }
    if (evidence) {
        std::sort(
            evidence->localHeaderNames.begin(), evidence->localHeaderNames.end(),
            [](const ArchiveEvidence::OtherName& a, const ArchiveEvidence::OtherName& b) { return a.entry < b.entry; });
    }
    return refuseOverlappingData(entries, order);
}

}  // namespace

PackageFile memoryPackageFile(std::string path, std::vector<std::uint8_t> bytes) {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    PackageFile file;
    file.path = std::move(path);
    file.size = data->size();
    file.readAt = [data](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        got = 0;
        if (offset < data->size()) {
            got = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), data->size() - offset));
            std::memcpy(into.data(), data->data() + offset, got);
        }
        return Error();
    };
    file.close = [] { return Error(); };
    return file;
}

Error openArchive(PackageFile file, ZipArchive& archive, ArchiveEvidence* evidence) {
    archive = ZipArchive{};
    if (evidence) *evidence = ArchiveEvidence{};
    std::vector<ZipEntry> entries;
    Error error = readDirectory(file, entries, evidence);
    if (!error) error = readLocalHeaders(file, entries, evidence);
    if (error) {
        if (file.close) (void)file.close();  // the reading failure is the one reported
        return error;
    }
    static std::atomic<std::uint64_t> lastSerial{0};
    archive.file = std::move(file);
    archive.entries = std::move(entries);
    archive.serial = ++lastSerial;
    return {};
}

Error closeArchive(ZipArchive& archive) {
    Error result;
    if (archive.file.close) {
        result = archive.file.close();
        archive.file.close = nullptr;
    }
    return result;
}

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
    if (index >= archive.entries.size()) return failure("zip: no such entry");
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
    case InflateStatus::Corrupt:
        return fail(reader, produced,
                    Error("flate: corrupt input before offset " + std::to_string(result.corruptOffset)), true);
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
