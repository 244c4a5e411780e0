#pragma once
// The decoder's lookup tables: the deflate format's code counts, the format of a table
// entry, the bit buffer's word, the length and distance bases, the table sizes and the
// bound they are checked against (tools/huffman_table_bound.py reads this file), the
// table builder and the lookups.
//
// A part of the decoder's one translation unit: core/zip/inflate.cpp alone includes it, first
// of its parts (see there why the decoder is one translation unit). The other parts use
// that file's stream state and cannot compile elsewhere; this one could, so it refuses.
#ifndef BM_INFLATE_TRANSLATION_UNIT
#error "a part of core/zip/inflate.cpp's translation unit, included there alone"
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace bm {
namespace {

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kMaxLitLenCodes = 286;  // HLIT can declare up to 288, only 286 are symbols
constexpr unsigned kMaxDistanceCodes = 30;
constexpr unsigned kEndOfBlock = 256;

// A table entry packs, from the low bits:
//   bits 0..5    the bits the fast loop drops for it: the code's length, and for a
//                length or distance base its extra bits as well (at most 15 + 13);
//   bits 6, 7    kinds (see Kind), clear in a base's entry;
//   bits 8..11   the code's length (for a subtable link: the subtable's index bits);
//   bits 12..15  kinds, bits 12 and 13 clear in a base's entry;
//   bits 16..31  the literal byte, the base of a length or a distance, the symbol of
//                a code-length code, or where a subtable starts.
// The drop count is the entry's low six bits, so the fast loop can shift by the entry
// itself and count bits modulo 64 (see runFastLoop). Read as a shift count, a base's
// entry is its drop, and the entry shifted right by 8 is its code's length: its extra
// bits are cut out with those two counts as they stand (see entryExtraValue, in
// core/zip/inflate/fast_loop.h). Each kind is one bit, tested with one mask.
enum Kind : std::uint32_t {
    kLiteral = 1u << 6,     // a literal byte, or a code-length symbol
    kBlockEnd = 1u << 7,    // the end-of-block symbol
    kSubtable = 1u << 12,   // link to a second-level table
    kBadSymbol = 1u << 13,  // literal/length 286 or 287, distance 30 or 31
    kBase = 1u << 14,       // a length or distance base followed by extra bits
    kNoCode = 1u << 15,     // bits that match no code of the set
};
constexpr std::uint32_t kKindMask = 0xf0c0;

constexpr std::uint32_t makeEntry(std::uint32_t value, std::uint32_t extra, std::uint32_t kind, std::uint32_t length) {
    return value << 16 | kind | length << 8 | (length + extra);
}
constexpr unsigned entryDrop(std::uint32_t e) { return e & 63; }
constexpr unsigned entryLength(std::uint32_t e) { return (e >> 8) & 0xf; }
constexpr std::uint32_t tableEntryKind(std::uint32_t e) { return e & kKindMask; }
constexpr bool hasKind(std::uint32_t e, Kind kind) { return (e & kind) != 0; }
constexpr unsigned entryExtra(std::uint32_t e) { return entryDrop(e) - entryLength(e); }
constexpr std::uint32_t entryValue(std::uint32_t e) { return e >> 16; }
static_assert((kBase & 0xff) == 0 && ((kBase >> 8) & 63) == 0,
              "a base's entry, as a shift count, is its drop (so is its low byte) and, from bit 8, its code's length");

constexpr std::uint32_t kNoCodeEntry = makeEntry(0, 0, kNoCode, 0);

// The bit buffer is one machine word, so that every shift, load and count of the fast
// loop is one register and one instruction: 64 bits where pointers have 64 bits, 32
// elsewhere (the shipped 32-bit program). BM_INFLATE_WORD_BITS=32 selects the narrow
// word in a 64-bit build too, so that its tests and fuzzers run it under
// AddressSanitizer.
#if defined(BM_INFLATE_WORD_BITS)
constexpr unsigned kWordBits = BM_INFLATE_WORD_BITS;
#else
constexpr unsigned kWordBits = sizeof(void*) >= 8 ? 64 : 32;
#endif
using BitWord = std::conditional_t<kWordBits == 64, std::uint64_t, std::uint32_t>;
static_assert(kWordBits == 8 * sizeof(BitWord), "the bit buffer is a 32- or 64-bit word");
// The step-by-step decoder takes a byte only while it holds fewer bits than its step
// needs (at most a 15-bit code), so it never holds more than 15 + 7 bits; the fast
// loop and the header reader hand back no more than that.
static_assert(kWordBits >= kMaxCodeLength + 7, "the step-by-step decoder's bits fit a word");

// The next word of a byte stream, its first byte lowest.
inline BitWord loadWord(const std::uint8_t* p) {
    BitWord v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (kWordBits == 64)
        v = __builtin_bswap64(v);
    else
        v = __builtin_bswap32(v);
#endif
    return v;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// The table entry of each kind of symbol; function objects, so that the table builder
// is compiled for each and calls none.
struct LitLenEntry {
    std::uint32_t operator()(unsigned symbol, unsigned length) const {
        if (symbol < 256) return makeEntry(symbol, 0, kLiteral, length);
        if (symbol == kEndOfBlock) return makeEntry(0, 0, kBlockEnd, length);
        if (symbol < kMaxLitLenCodes)
            return makeEntry(kLengthBase[symbol - 257], kLengthExtra[symbol - 257], kBase, length);
        return makeEntry(symbol, 0, kBadSymbol, length);
    }
};
struct DistanceEntry {
    std::uint32_t operator()(unsigned symbol, unsigned length) const {
        if (symbol < kMaxDistanceCodes) return makeEntry(kDistanceBase[symbol], kDistanceExtra[symbol], kBase, length);
        return makeEntry(symbol, 0, kBadSymbol, length);
    }
};
struct CodeLengthEntry {
    std::uint32_t operator()(unsigned symbol, unsigned length) const { return makeEntry(symbol, 0, kLiteral, length); }
};

// Table sizes: a root table indexed by `rootBits` bits, then a second-level table for
// each root index under which longer codes lie, as wide as the longest of them needs.
// Only a complete code set has longer codes, so the worst case is the complete set that
// opens the most and widest second-level tables within the number of codes a block may
// declare. tools/huffman_table_bound.py enumerates the code sets (it counts the code
// tree's nodes left open at each depth: the open root indexes each get a table, and
// the table of the j-th from the end is wider than k bits exactly when more than
// j * 2^k nodes are open k levels below the root) and gives 2340 entries for 286
// literal/length codes with an 11-bit root and 400 for 30 distance codes with an 8-bit
// root (and, for other widths, the figures zlib publishes: 852 and 592 for 9 and 6
// bits). A set whose longest code is shorter than the root uses only that many of the
// root's bits (HuffmanTable::rootMask) and has no second-level table, so the bound holds:
// the fixed sets (288 and 32 codes, no code longer than 9 and 5 bits) are roots of 9 and
// 5 bits alone. Code-length codes have at most 7 bits: a 7-bit root is the whole table.
constexpr unsigned kLitLenRootBits = 11;
constexpr unsigned kDistanceRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 7;
constexpr std::size_t kLitLenTableSize = 2340;
constexpr std::size_t kDistanceTableSize = 400;
constexpr std::size_t kCodeLengthTableSize = 1u << kCodeLengthRootBits;
static_assert(kMaxLitLenCodes == 286 && kLitLenRootBits == 11 && kLitLenTableSize == 2340,
              "the literal/length bound was enumerated for 286 codes and an 11-bit root");
static_assert(kMaxDistanceCodes == 30 && kDistanceRootBits == 8 && kDistanceTableSize == 400,
              "the distance bound was enumerated for 30 codes and an 8-bit root");
static_assert(kLitLenTableSize >= (1u << kLitLenRootBits) && kDistanceTableSize >= (1u << kDistanceRootBits),
              "the fixed sets fill the whole root");

template <unsigned RootBits, std::size_t Size>
struct HuffmanTable {
    static constexpr unsigned rootBits = RootBits;
    static constexpr std::size_t size = Size;
    static constexpr std::uint32_t fullRootMask = (1u << RootBits) - 1;
    std::array<std::uint32_t, Size> entries;  // filled by buildTable as far as lookups reach
    unsigned minBits = 0;                     // bits to hold before the first look; 0 for a set with no code
    // The root's index bits in use: as many as the longest code has, up to RootBits. A
    // block of a small file often has no code longer than 8 bits, and then 256 root
    // entries do what 2,048 would, so they are all that is written.
    std::uint32_t rootMask = fullRootMask;
};
using LitLenTable = HuffmanTable<kLitLenRootBits, kLitLenTableSize>;
using DistanceTable = HuffmanTable<kDistanceRootBits, kDistanceTableSize>;
using CodeLengthTable = HuffmanTable<kCodeLengthRootBits, kCodeLengthTableSize>;

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; ++bit) reversed |= ((value >> bit) & 1) << (7 - bit);
        table[value] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

// The low `length` bits of `code` (at most 15) in reverse order.
inline unsigned reverseBits(unsigned code, unsigned length) {
    const unsigned reversed16 =
        static_cast<unsigned>(kReversedBytes[code & 0xff]) << 8 | kReversedBytes[(code >> 8) & 0xff];
    return reversed16 >> (16 - length);
}

// Builds the lookup table of a usable code set. Codes are assigned canonically (by
// length, then by symbol); the stream sends them starting with their first bit, so
// tables are indexed by the bit-reversed code.
//
// A code set is usable when it is complete, has no code at all, or has a single code
// of length 1. Anything else (over-subscribed or incomplete) is damage: then false is
// returned and the table is left as it was.
template <typename Table, typename EntryFor>
[[nodiscard]] bool buildTable(Table& table, const std::uint8_t* lengths, unsigned count, EntryFor entryFor) {
    constexpr unsigned rootBits = Table::rootBits;
    // Four sets of counters, so that runs of equal lengths do not wait on one counter.
    std::array<std::array<unsigned, kMaxCodeLength + 1>, 4> partial{};
    unsigned at = 0;
    for (; at + 4 <= count; at += 4) {
        ++partial[0][lengths[at]];
        ++partial[1][lengths[at + 1]];
        ++partial[2][lengths[at + 2]];
        ++partial[3][lengths[at + 3]];
    }
    for (; at < count; ++at) ++partial[0][lengths[at]];
    std::array<unsigned, kMaxCodeLength + 1> perLength{};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len)
        perLength[len] = partial[0][len] + partial[1][len] + partial[2][len] + partial[3][len];
    unsigned minLength = 0;
    unsigned maxLength = 0;
    unsigned codes = 0;
    std::uint32_t kraftSum = 0;  // scaled to 2^15: complete exactly when it equals 2^15
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        if (perLength[len] == 0) continue;
        if (minLength == 0) minLength = len;
        maxLength = len;
        codes += perLength[len];
        kraftSum += perLength[len] << (kMaxCodeLength - len);
    }
    const bool complete = kraftSum == (1u << kMaxCodeLength);
    if (!complete && codes != 0 && !(codes == 1 && perLength[1] == 1)) return false;

    table.minBits = minLength;
    const unsigned rootSize = 1u << rootBits;
    // A set with no code keeps one index bit: its two entries read as no code.
    const unsigned usedRootBits = std::clamp(maxLength, 1u, rootBits);
    table.rootMask = (1u << usedRootBits) - 1;
    // A complete code set writes every entry of the root and of each subtable; only a
    // set with no code or a single one leaves entries that must read as no code.
    if (!complete) std::fill(table.entries.begin(), table.entries.begin() + (1u << usedRootBits), kNoCodeEntry);
    if (maxLength == 0) return true;

    std::array<unsigned, kMaxCodeLength + 2> nextCode{};
    unsigned code = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + perLength[len - 1]) << 1;
        nextCode[len] = code;
    }

    // Symbols in canonical order: by length, then by symbol (a counting sort).
    std::array<unsigned, kMaxCodeLength + 2> place{};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) place[len + 1] = place[len] + perLength[len];
    // Most symbols of a small block's literal set have no code, and a branch on each
    // length would fail at every change between used and unused symbols: the lengths
    // are read a word at a time, and only the symbols that have a code are visited.
    std::array<std::uint16_t, 320> sorted;
    auto placeSymbol = [&](unsigned symbol) { sorted[place[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol); };
    constexpr BitWord kEveryByte = ~BitWord{0} / 0xff;
    unsigned first = 0;  // of the lengths not yet looked at
    for (; first + sizeof(BitWord) <= count; first += sizeof(BitWord)) {
        // A length is at most 15, so adding 0x7f to its byte sets the byte's top bit
        // exactly when the length is not zero, and never carries into the next byte.
        BitWord hasCode = (loadWord(lengths + first) + kEveryByte * 0x7f) & (kEveryByte * 0x80);
        for (; hasCode != 0; hasCode &= hasCode - 1)
            placeSymbol(first + static_cast<unsigned>(std::countr_zero(hasCode)) / 8);
    }
    for (; first < count; ++first)
        if (lengths[first] != 0) placeSymbol(first);

    // The root is built by doubling: while codes of length L are placed, its first 2^L
    // entries are the table of an L-bit index (a code of length L at its reversed code),
    // and copying them once more makes the table of L + 1 bits, where the bit added does
    // not matter to the codes placed so far. Entries that no code of up to L bits covers
    // are overwritten later by a longer code or a subtable link (complete sets), or
    // were filled with no-code entries above.
    //
    // Before the shortest codes are placed nothing is there to copy, so the doubling
    // starts at their length. It copies in pieces of four entries (from a root of four
    // on): a copy of a size known only when it runs costs more to start than these
    // small tables take to copy.
    std::uint32_t* const root = table.entries.data();
    unsigned rootFilledBits = minLength;
    auto widenRoot = [&](unsigned bits) {
        constexpr unsigned kPiece = 4;
        for (; rootFilledBits < bits; ++rootFilledBits) {
            const unsigned filled = 1u << rootFilledBits;
            if (filled < kPiece) {
                std::memcpy(root + filled, root, sizeof(std::uint32_t) * filled);
                continue;
            }
            for (unsigned copied = 0; copied < filled; copied += kPiece)
                std::memcpy(root + filled + copied, root + copied, sizeof(std::uint32_t) * kPiece);
        }
    };

    // Codes of each length in turn, so that a length's next code stays in a register.
    unsigned k = 0;  // the next symbol of `sorted` to place
    for (unsigned len = minLength; len <= std::min(maxLength, rootBits); ++len) {
        widenRoot(len);
        unsigned lengthCode = nextCode[len];
        for (const unsigned end = k + perLength[len]; k < end; ++k)
            root[reverseBits(lengthCode++, len)] = entryFor(sorted[k], len);
    }
    widenRoot(usedRootBits);

    unsigned nextSubtable = rootSize;
    unsigned currentPrefix = ~0u;
    unsigned subtableStart = 0;
    unsigned subtableBits = 0;
    for (unsigned len = rootBits + 1; len <= maxLength; ++len) {
        unsigned lengthCode = nextCode[len];
        for (const unsigned end = k + perLength[len]; k < end; ++k) {
            const unsigned reversed = reverseBits(lengthCode++, len);
            const unsigned prefix = reversed & (rootSize - 1);
            if (prefix != currentPrefix) {
                // A new second-level table: as many index bits as it takes for the codes
                // that follow (all sharing this prefix; `end - k` of this length, then
                // every longer one) to fill it exactly.
                currentPrefix = prefix;
                subtableBits = len - rootBits;
                int left = (1 << subtableBits) - static_cast<int>(end - k);
                while (left > 0 && rootBits + subtableBits < maxLength) {
                    ++subtableBits;
                    left = left * 2 - static_cast<int>(perLength[rootBits + subtableBits]);
                }
                subtableStart = nextSubtable;
                nextSubtable += 1u << subtableBits;
                // Cannot happen while the bound above holds; checked in every build, so
                // that a fuzzer stops here at once rather than writing over the next table.
                if (nextSubtable > Table::size) std::abort();
                if (!complete)
                    std::fill(table.entries.begin() + subtableStart, table.entries.begin() + nextSubtable,
                              kNoCodeEntry);
                table.entries[prefix] = makeEntry(subtableStart, 0, kSubtable, subtableBits);
            }
            const std::uint32_t entry = entryFor(sorted[k], len);
            for (unsigned i = reversed >> rootBits; i < (1u << subtableBits); i += 1u << (len - rootBits))
                table.entries[subtableStart + i] = entry;
        }
    }
    return true;
}

// The entry under the subtable link `link` for the bits above a root of `RootBits`
// index bits.
template <unsigned RootBits>
inline std::uint32_t subtableEntry(const std::uint32_t* entries, std::uint32_t link, std::uint32_t bits) {
    return entries[entryValue(link) + ((bits >> RootBits) & ((1u << entryLength(link)) - 1))];
}

// The entry for the low bits of `bits` in a table with a root of up to `RootBits` index
// bits, `rootMask` the bits in use (subtables exist only under a root of all RootBits).
// Bits not yet taken must be zeros: they then read as the shortest code that can still
// match.
template <unsigned RootBits, typename Word>
inline std::uint32_t lookup(const std::uint32_t* entries, std::uint32_t rootMask, Word bits) {
    const auto low = static_cast<std::uint32_t>(bits);
    const std::uint32_t e = entries[low & rootMask];
    return hasKind(e, kSubtable) ? subtableEntry<RootBits>(entries, e, low) : e;
}

template <typename Table, typename Word>
inline std::uint32_t lookup(const Table& table, Word bits) {
    return lookup<Table::rootBits>(table.entries.data(), table.rootMask, bits);
}

}  // namespace
}  // namespace bm
