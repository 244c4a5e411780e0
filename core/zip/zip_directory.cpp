#include "core/zip/zip_directory.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

#include "core/text/utf.h"
#include "core/zip/crc32.h"
#include "core/zip/read_window.h"
#include "core/zip/zip_layout.h"
#include "core/zip/zip_reader_messages.h"

namespace bm {
namespace {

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

Error failure(std::string_view message) { return Error(std::string(message)); }

// Does [offset, offset + length) lie wholly inside the file?
bool fits(const PackageFile& file, std::uint64_t offset, std::uint64_t length) {
    return offset <= file.size && length <= file.size - offset;
}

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
    bool good = true;
    forEachExtraField(std::span(extra, length), [&](std::uint16_t tag, std::span<const std::uint8_t> data, auto) {
        if (tag != kZip64ExtraTag) return true;
        auto take = [&data](bool& need, std::uint64_t& field) {
            if (!need) return true;
            need = false;
            if (data.size() < 8) return false;
            field = le64(data.data());
            data = data.subspan(8);
            return true;
        };
        good = take(needUncompressed, entry.uncompressedSize) && take(needCompressed, entry.compressedSize) &&
               take(needOffset, entry.localHeaderOffset);
        return good;
    });
    // An uncompressed size of 0xFFFFFFFF without a ZIP64 value is a plausible real
    // size; a compressed size or offset of that value is not.
    return good && !needCompressed && !needOffset;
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
    constexpr std::size_t kFixedPart = 5;  // version and CRC-32
    std::string name;
    forEachExtraField(std::span(extra, length), [&](std::uint16_t tag, std::span<const std::uint8_t> data, auto) {
        if (tag != kUnicodePathExtraTag || data.size() < kFixedPart || data[0] != 1 ||
            le32(data.data() + 1) !=
                crc32Update(0, reinterpret_cast<const std::uint8_t*>(storedName.data()), storedName.size())) {
            return true;
        }
        name = validUtf8(
            std::string_view(reinterpret_cast<const char*>(data.data() + kFixedPart), data.size() - kFixedPart));
        return false;  // the first field written for this name is the one tools take
    });
    return name == installedName ? std::string() : name;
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

}  // namespace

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

namespace {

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

// The name a local header gives its entry where it names another file than the
// directory's name, read as that name is read; empty otherwise. Most headers hold the
// directory's bytes, which is one comparison.
std::string otherLocalName(std::string_view localName, std::uint16_t localFlags, const ZipEntry& entry) {
    if (localName == entry.name) return {};
    std::string name = nameText(localName, localFlags);
    return name == entry.name ? std::string() : name;
}

}  // namespace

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

}  // namespace bm
