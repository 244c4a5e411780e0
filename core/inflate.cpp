#include "core/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// On x86 the fast loop is also built with BMI2, chosen at run time (see runFastPlain).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define BM_INFLATE_BMI2 1
#include <cpuid.h>
#endif

// The 32-bit Windows target promises a stack aligned to 4 bytes only, and GCC gives a
// function that keeps a 64-bit value or a vector on the stack a frame pointer to realign
// it by: one of the fast loop's seven registers (with it, the BMI2 build took 1.06 of the
// plain one's time on a large entry under Wine). There the build compiles this file
// assuming a 16-byte-aligned stack and defines BM_INFLATE_ALIGNED_STACK (CMakeLists.txt),
// and each function that other files call realigns the stack itself, so the assumption
// holds for everything called from them.
#ifdef BM_INFLATE_ALIGNED_STACK
#define BM_INFLATE_ENTRY [[gnu::force_align_arg_pointer]]
#else
#define BM_INFLATE_ENTRY
#endif

// How the decoder counts the compressed bytes it has taken (the offset of a damage
// report depends on it): bytes are taken one at a time, and only when the bit buffer
// holds fewer bits than the current step needs. The step-by-step decoder below
// (`runSlow`) follows that rule literally. The fast loop (`runFast`) refills its bit
// buffer eight bytes at a time; whenever it stops it hands back exactly the state the
// step-by-step decoder would have reached, and at anything unusual (end of block, a
// bad symbol, a distance too far back) it rewinds to the start of that symbol and lets
// the step-by-step decoder find it, so every outcome and every offset is the same.
//
// Deflate codes are canonical: the shortest code with a given prefix has the
// numerically smallest value. Reading the missing bits as zeros therefore finds the
// shortest code that can still match, and "take bytes until the code fits, look
// again" never takes a byte that the symbol does not need, except for the
// literal/length rule that first holds as many bits as the end-of-block code.

namespace bm {
namespace {

constexpr std::uint32_t kWindowSize = 32768;  // farthest distance a deflate stream can reach
constexpr std::uint32_t kWindowMask = kWindowSize - 1;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kMaxLitLenCodes = 286;  // HLIT can declare up to 288, only 286 are symbols
constexpr unsigned kMaxDistanceCodes = 30;
constexpr unsigned kEndOfBlock = 256;
constexpr std::size_t kCopyPiece = 16;  // the fast loop's widest copy, which may read and write past a match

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
// bits are cut out with those two counts as they stand (see entryExtraValue). Each
// kind is one bit, tested with one mask.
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
// The low `count` bits of `word` (count below the word's width). The BMI2 build takes
// them in one instruction, which the compiler does not find itself in the fast loop (it
// shares the mask's constant between the length and the distance); written out, the
// instruction needs no target of its own in the shared loop body.
template <bool Bmi2, typename Word>
[[gnu::always_inline]] inline Word lowBits(Word word, std::uint8_t count) {
#ifdef BM_INFLATE_BMI2
    if constexpr (Bmi2) {
        Word low;
        asm("bzhi %2, %1, %0" : "=r"(low) : "rm"(word), "r"(static_cast<Word>(count)));
        return low;
    }
#endif
    return word & ((Word{1} << count) - 1);
}

// The extra bits of a length or distance base, from the bits held before its code. The
// counts are cut as the processor cuts a shift's count (and BMI2's low-bits count, to
// its low byte), so the compiler leaves that to the processor: for a base's entry they
// are its drop and its code's length.
template <bool Bmi2, typename Word>
[[gnu::always_inline]] inline std::uint32_t entryExtraValue(std::uint32_t e, Word bitsBefore) {
    constexpr unsigned kCountMask = 8 * sizeof(Word) - 1;
    return static_cast<std::uint32_t>(lowBits<Bmi2>(bitsBefore, static_cast<std::uint8_t>(e)) >>
                                      ((e >> 8) & kCountMask));
}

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

enum class Mode {
    BlockHeader,
    StoredLengths,
    StoredData,
    DynamicHeader,
    CodeLengthCodes,
    Lengths,
    LengthRepeat,  // a repeat symbol was decoded; its extra bits are next
    Symbol,        // literal/length symbol
    LengthExtra,
    DistanceSymbol,
    DistanceExtra,
    Copy,
    Finished,  // the stream is over: ended, damaged or cut short
};

// The state of one stream, set back to these values for every new stream.
struct StreamState {
    // Bits taken from the input and not yet used; bits above `bitCount` are zero.
    BitWord bitBuffer = 0;
    unsigned bitCount = 0;
    std::uint64_t taken = 0;  // compressed bytes taken in all

    Mode mode = Mode::BlockHeader;
    bool finalBlock = false;
    InflateStatus finishedStatus = InflateStatus::StreamEnd;

    // Stored block.
    std::uint32_t storedHeader = 0;
    unsigned storedHeaderBytes = 0;
    std::uint32_t storedLeft = 0;

    // Dynamic block header.
    unsigned litLenCount = 0;
    unsigned distanceCount = 0;
    unsigned codeLengthCount = 0;
    unsigned lengthsRead = 0;
    unsigned repeatSymbol = 0;

    // Current Huffman block: either the fixed tables or the dynamic ones.
    const LitLenTable* litLen = nullptr;
    const DistanceTable* distance = nullptr;
    unsigned litLenMinBits = 0;  // at least the end-of-block code's length

    // Pending match.
    std::uint32_t matchLength = 0;
    std::uint32_t matchDistance = 0;
    std::uint32_t pendingExtra = 0;  // entry whose extra bits come next

    // Output history: how much of the window holds output of this stream.
    std::uint32_t windowNext = 0;
    std::uint32_t windowHave = 0;

    std::uint64_t corruptOffset = 0;
};

}  // namespace

// The buffers below are neither cleared when made nor when a stream starts: each is
// read only where this stream wrote it first. The code-length lengths are all written
// when a dynamic header starts, the lengths up to `lengthsRead`, a table's root and
// each subtable whole when the table is built (a stream's table is built before it is
// used), and the window only in its last `windowHave` bytes.
struct Inflater : StreamState {
    std::array<std::uint8_t, 19> codeLengthLengths;
    std::array<std::uint8_t, kMaxLitLenCodes + kMaxDistanceCodes> lengths;
    CodeLengthTable codeLengthTable;
    LitLenTable dynamicLitLen;
    DistanceTable dynamicDistance;
    // The last kWindowSize bytes produced, circular, then padding for the fast loop's
    // whole-piece reads (cleared once, never written). Aligned to a cache line, so that
    // copies into it and out of it do not depend on what the fields before it hold.
    alignas(64) std::array<std::uint8_t, kWindowSize + kCopyPiece> window;
    FastLoop fastLoop = FastLoop::Plain;  // which build of the fast loop this decoder runs
};

namespace {

struct FixedTables {
    LitLenTable litLen;
    DistanceTable distance;
    FixedTables() {
        std::array<std::uint8_t, 288> lengths{};
        for (unsigned i = 0; i < 144; ++i) lengths[i] = 8;
        for (unsigned i = 144; i < 256; ++i) lengths[i] = 9;
        for (unsigned i = 256; i < 280; ++i) lengths[i] = 7;
        for (unsigned i = 280; i < 288; ++i) lengths[i] = 8;
        (void)buildTable(litLen, lengths.data(), 288, LitLenEntry{});  // complete sets
        std::array<std::uint8_t, 32> distanceLengths{};
        distanceLengths.fill(5);
        (void)buildTable(distance, distanceLengths.data(), 32, DistanceEntry{});
    }
};

const FixedTables& fixedTables() {
    static const FixedTables tables;  // built once, never changed
    return tables;
}

// The input and output of one call to inflate: what is left of each, and where this
// call's output started (a distance reaching further back reads the window).
struct CallBuffers {
    const std::uint8_t* inStart;
    const std::uint8_t* in;
    const std::uint8_t* inEnd;
    std::uint8_t* outStart;
    std::uint8_t* out;
    std::uint8_t* outEnd;
};

inline bool takeByte(Inflater& s, CallBuffers& io) {
    if (io.in == io.inEnd) return false;
    s.bitBuffer |= static_cast<BitWord>(*io.in++) << s.bitCount;
    s.bitCount += 8;
    ++s.taken;
    return true;
}

inline bool holdBits(Inflater& s, CallBuffers& io, unsigned need) {
    while (s.bitCount < need)
        if (!takeByte(s, io)) return false;
    return true;
}

inline std::uint32_t dropBits(Inflater& s, unsigned count) {
    const std::uint32_t value = static_cast<std::uint32_t>(s.bitBuffer & ((BitWord{1} << count) - 1));
    s.bitBuffer >>= count;
    s.bitCount -= count;
    return value;
}

// A repeat code among a dynamic header's lengths: 16 repeats the length before it 3 to 6
// times, 17 writes 3 to 10 zeros, 18 writes 11 to 138 zeros.
constexpr unsigned kFirstRepeatCode = 16;
constexpr unsigned kMaxRepeatBits = 7;  // the extra bits of code 18
constexpr unsigned repeatExtraBits(std::uint32_t symbol) {
    return symbol == 16 ? 2 : symbol == 17 ? 3 : kMaxRepeatBits;
}

// Writes the lengths of repeat code `symbol` with extra bits `extra` at `read` and moves
// `read` past them. A repeat of the length before the first one, or past `total`, is
// damage: then false is returned and nothing is written.
[[nodiscard]] inline bool writeRepeat(std::uint8_t* lengths, unsigned& read, unsigned total, std::uint32_t symbol,
                                      unsigned extra) {
    const unsigned repeat = (symbol == 18 ? 11 : 3) + extra;
    if ((symbol == 16 && read == 0) || read + repeat > total) return false;
    std::memset(lengths + read, symbol == 16 ? lengths[read - 1] : 0, repeat);
    read += repeat;
    return true;
}

// What reading one Huffman symbol step by step gives: the symbol (Decoded), the end of
// this call's input before its code is whole (NeedsInput), or bits that match no code
// of the set (Corrupt).
enum class Step { Decoded, NeedsInput, Corrupt };

// One Huffman symbol under the counting rule: hold `minBits`, then look up the bits
// held and take bytes while the matching code is longer than what is held.
template <typename Table>
Step decodeSymbol(Inflater& s, CallBuffers& io, const Table& table, unsigned minBits, std::uint32_t& entry) {
    if (!holdBits(s, io, minBits)) return Step::NeedsInput;
    for (;;) {
        const std::uint32_t e = lookup(table, s.bitBuffer);
        if (hasKind(e, kNoCode)) return Step::Corrupt;
        const unsigned len = entryLength(e);
        if (len <= s.bitCount) {
            dropBits(s, len);
            entry = e;
            return Step::Decoded;
        }
        if (!holdBits(s, io, len)) return Step::NeedsInput;
    }
}

// Writes `count` bytes of a match at `distance` (already checked against the output
// produced so far). Earlier calls' output is read from the window.
inline void copyMatch(Inflater& s, CallBuffers& io, std::uint32_t distance, std::uint32_t count) {
    std::uint8_t* out = io.out;
    const std::size_t produced = static_cast<std::size_t>(out - io.outStart);
    if (distance > produced) {
        const std::uint32_t back = distance - static_cast<std::uint32_t>(produced);
        const std::uint32_t index = (s.windowNext - back) & kWindowMask;
        const std::uint32_t fromWindow = std::min(count, back);
        const std::uint32_t first = std::min(fromWindow, kWindowSize - index);
        std::memcpy(out, s.window.data() + index, first);
        std::memcpy(out + first, s.window.data(), fromWindow - first);
        out += fromWindow;
        count -= fromWindow;
    }
    const std::uint8_t* from = out - distance;
    while (count-- > 0) *out++ = *from++;
    io.out = out;
}

// Remembers the newest output of this call in the window.
void updateWindow(Inflater& s, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;  // data may be null then
    if (size >= kWindowSize) {
        std::memcpy(s.window.data(), data + size - kWindowSize, kWindowSize);
        s.windowNext = 0;
        s.windowHave = kWindowSize;
        return;
    }
    const auto count = static_cast<std::uint32_t>(size);
    const std::uint32_t first = std::min(count, kWindowSize - s.windowNext);
    std::memcpy(s.window.data() + s.windowNext, data, first);
    std::memcpy(s.window.data(), data + first, count - first);
    s.windowNext = (s.windowNext + count) & kWindowMask;
    s.windowHave = std::min<std::uint32_t>(kWindowSize, s.windowHave + count);
}

// Output produced so far in this stream that a distance may reach back into.
inline std::uint64_t historyAvailable(const Inflater& s, const CallBuffers& io) {
    return s.windowHave + static_cast<std::uint64_t>(io.out - io.outStart);
}

// The fast loop's room, derived from what one turn of it may do.
//
// Bits: a refill loads one word at `in` and ORs it in above the bits held, so right
// after it the whole word is input, in order; the count says how much of it was taken
// in whole bytes, kRefillBits to kWordBits - 1 bits (56 to 63, or 24 to 31). So the
// bits a turn uses count against kRefillBits, and a lookup may read any bits of the
// word loaded that the turn has not used yet. A lookup reads the root alone (its index
// bits), and a code longer than the root reads its subtable with the whole code (15
// bits). In a turn:
//   - literals: a root literal's code has at most kLitLenRootBits bits, and after each
//     the next root entry is looked up: the wide word takes three of them per refill,
//     the narrow word one;
//   - a match: a root length code with its extra bits leaves a distance root's index,
//     so the distance's entry is looked up at once (after a longer length code, the
//     narrow word refills first). The wide word then holds the distance's code and its
//     extra bits whatever they are, and a root index is left after them: the next root
//     entry is looked up before the refill. The narrow word refills after the length;
//     that holds a root distance code with its extra bits and leaves a root index after
//     them too. A longer code with many extra bits is read as the code, a refill and the
//     extra bits (which leave a root index as well); a longer code taken whole leaves
//     none, and the refill comes before the next lookup.
//
// Input: a refill moves `in` by at most a word less one byte. A turn starts with a
// refill made while a word remained for it and for the ones the turn makes before it
// checks again: none on the wide word, up to three on the narrow one (after a length,
// inside a long distance, and the one after a match, which is made before the check).
// After literals, and on the wide word after a match, the refill that ends a turn is
// made only after that check.
//
// Output: a turn starts with at least kFastOutputMin bytes of room. It writes up to
// kLiteralsPerRefill literals and then checks again, or one match. Its copy
// (copyMatchInPieces) writes its first kUncheckedPieces pieces whatever the match's
// length, and past those starts each piece before the match's end, so it writes at
// most a piece less one byte past that end.
constexpr unsigned kRefillBits = kWordBits - 8;  // a refill takes whole bytes only
constexpr std::ptrdiff_t kWordBytes = sizeof(BitWord);
constexpr unsigned kMaxLengthExtraBits = 5;
constexpr unsigned kMaxDistanceExtraBits = 13;
constexpr unsigned kMaxLengthBits = kMaxCodeLength + kMaxLengthExtraBits;
constexpr unsigned kMaxDistanceBits = kMaxCodeLength + kMaxDistanceExtraBits;
constexpr unsigned kMaxRootLengthBits = kLitLenRootBits + kMaxLengthExtraBits;
constexpr unsigned kMaxRootDistanceBits = kDistanceRootBits + kMaxDistanceExtraBits;
static_assert(*std::max_element(kLengthExtra.begin(), kLengthExtra.end()) == kMaxLengthExtraBits &&
                  *std::max_element(kDistanceExtra.begin(), kDistanceExtra.end()) == kMaxDistanceExtraBits,
              "the most extra bits are those of the tables");
constexpr bool kWideWord = kRefillBits >= kMaxLengthBits + kMaxDistanceBits;
static_assert(kWideWord || kWordBits == 32, "the narrow word is the 32-bit one");
constexpr unsigned kLiteralsPerRefill = kWideWord ? 3 : 1;
static_assert(kRefillBits >= kLiteralsPerRefill * kLitLenRootBits &&
                  kWordBits >= (kLiteralsPerRefill + 1) * kLitLenRootBits,
              "the literals of one refill are held, and leave the next root index in the word");
static_assert(kRefillBits >= kMaxCodeLength, "a refill holds any code whole");
static_assert(kRefillBits >= kMaxLengthBits, "a refill holds a length code and its extra bits");
static_assert(kWordBits >= kMaxRootLengthBits + kDistanceRootBits, "a root length leaves a distance root index");
static_assert(!kWideWord || kWordBits >= kMaxLengthBits + kDistanceRootBits,
              "on the wide word, any length leaves a distance root index");
static_assert(!kWideWord || kWordBits >= kMaxLengthBits + kMaxDistanceBits + kLitLenRootBits,
              "on the wide word, a whole match leaves the next root index");
static_assert(kWideWord || (kWordBits >= kMaxRootDistanceBits + kLitLenRootBits &&
                            kWordBits >= kMaxDistanceExtraBits + kLitLenRootBits),
              "on the narrow word, a root distance code or a long code's extra bits leave the next root index");
static_assert(kWideWord || (kRefillBits >= kMaxRootDistanceBits && kRefillBits >= kMaxDistanceExtraBits),
              "on the narrow word, a refill holds a root distance code and its extra bits, or the extra bits alone");
// A stop hands back the bits the step-by-step decoder would hold there beyond those
// used: up to litLenMinBits from the start of the last symbol (a whole literal/length
// code at most), then to the end of that byte. The bits held at that start cover them:
// the refill before it left kRefillBits, of which the turn had used no more than the
// literals of one refill before it (a match starts right after a refill, and later
// refills only add to what is held).
constexpr unsigned kHandBackBits = kMaxCodeLength + 7;
static_assert(kRefillBits >= (kLiteralsPerRefill - 1) * kLitLenRootBits + kHandBackBits,
              "the bits held at every stop cover what the step-by-step decoder holds there");
constexpr unsigned kRefillsPerTurn = kWideWord ? 1 : 4;
constexpr std::ptrdiff_t kFastInputMin = kWordBytes + (kRefillsPerTurn - 1) * (kWordBytes - 1);

constexpr std::size_t kLongestMatch = 258;
constexpr std::size_t kUncheckedPieces = 2;  // pieces copied before the first length test
static_assert(kLengthBase.back() == kLongestMatch, "the longest match is the last length base");
// How far past its start copyMatchInPieces may write for a match of `length` bytes:
// its unchecked pieces, or up to a piece less one byte past the match's end.
constexpr std::size_t piecesReach(std::uint32_t length) {
    return std::max<std::size_t>(length + (kCopyPiece - 1), kUncheckedPieces * kCopyPiece);
}
constexpr std::size_t kMaxTurnOutput = std::max<std::size_t>(kLiteralsPerRefill, piecesReach(kLongestMatch));
constexpr auto kFastOutputMin = static_cast<std::ptrdiff_t>(kMaxTurnOutput);

// Leaves the step-by-step decoder's state after a word-wide read that started at
// `inStart`. `used` is the bits used since the bytes taken then (negative while bits
// held before are left), `held` the bits read ahead and not used, at the bottom of
// `bits`. `reached` is how far the step-by-step decoder would have held bits by now (at
// least `used`): it takes whole bytes only, as far as that.
void handBack(Inflater& s, CallBuffers& io, const std::uint8_t* inStart, std::int64_t used, std::int64_t reached,
              BitWord bits) {
    const std::int64_t bytes = std::max<std::int64_t>(0, (reached + 7) >> 3);
    const auto keep = static_cast<unsigned>(8 * bytes - used);
    s.taken += static_cast<std::uint64_t>(bytes);
    s.bitCount = keep;
    s.bitBuffer = keep == 0 ? 0 : bits & (~BitWord{0} >> (kWordBits - keep));
    io.in = inStart + bytes;
}

// Copies `Piece` bytes at a time from `from` to `out` until `end` is reached or passed.
template <std::size_t Piece>
inline void copyPiecesUntil(std::uint8_t* out, const std::uint8_t* from, const std::uint8_t* end) {
    for (; out < end; out += Piece, from += Piece) std::memcpy(out, from, Piece);
}

// Copies `length` bytes from `from` to `out` in pieces of `Piece` bytes, the first
// kUncheckedPieces without a test, since most matches are short.
template <std::size_t Piece>
inline void copyPiecesShortFirst(std::uint8_t* out, const std::uint8_t* from, std::uint32_t length) {
    static_assert(kUncheckedPieces == 2, "two pieces are written out below");
    std::memcpy(out, from, Piece);
    std::memcpy(out + Piece, from + Piece, Piece);
    if (length > kUncheckedPieces * Piece)
        copyPiecesUntil<Piece>(out + kUncheckedPieces * Piece, from + kUncheckedPieces * Piece, out + length);
}

// The `Period` bytes at `from` repeated through eight bytes (Period divides eight).
template <std::size_t Period>
inline std::uint64_t repeatedPattern(const std::uint8_t* from) {
    using Lane =
        std::conditional_t<Period == 1, std::uint8_t, std::conditional_t<Period == 2, std::uint16_t, std::uint32_t>>;
    static_assert(sizeof(Lane) == Period && 8 % Period == 0, "a lane of the period, which divides eight");
    Lane lane;
    std::memcpy(&lane, from, sizeof lane);
    return lane * (~std::uint64_t{0} / static_cast<Lane>(~Lane{0}));
}

// Writes the eight bytes of `pattern` from `out` on until `end` is reached or passed.
inline void writePatternUntil(std::uint8_t* out, std::uint64_t pattern, const std::uint8_t* end) {
    for (; out < end; out += sizeof pattern) std::memcpy(out, &pattern, sizeof pattern);
}

// Copies a match inside this call's output, `dist` bytes back, in whole pieces that
// may run past the match's end (see kFastOutputMin). Each piece reads only bytes
// written before it: a piece of N bytes is used only for distances of at least N. A
// distance of 1, 2 or 4 repeats its bytes through eight bytes, written eight at a time
// (runs of one byte, of UTF-16 text, of 32-bit values); the other short ones go byte by
// byte.
inline void copyMatchInPieces(std::uint8_t* out, std::uint32_t dist, std::uint32_t length) {
    const std::uint8_t* from = out - dist;
    std::uint8_t* const end = out + length;
    if (dist >= kCopyPiece) {
        copyPiecesShortFirst<kCopyPiece>(out, from, length);
    } else if (dist >= kCopyPiece / 2) {
        copyPiecesShortFirst<kCopyPiece / 2>(out, from, length);
    } else if (dist == 1) {
        writePatternUntil(out, repeatedPattern<1>(from), end);
    } else if (dist == 2) {
        writePatternUntil(out, repeatedPattern<2>(from), end);
    } else if (dist == 4) {
        writePatternUntil(out, repeatedPattern<4>(from), end);
    } else {
        while (out < end) *out++ = *from++;
    }
}

// Copies a match that starts before this call's output, in the window, and that the
// fast loop has checked against the history. The window's part is read from the
// window, the rest (if any) from this call's output, both in 16-byte pieces that may
// run up to 15 bytes past the part's end: a piece may read into the window's padding,
// and writes nothing that the rest of the match or the next symbols do not write
// again. A window part that wraps around the window's end, which happens only after
// outputs smaller than the window, is copied exactly.
inline void copyMatchFromWindow(Inflater& s, CallBuffers& io, std::uint32_t dist, std::uint32_t length) {
    std::uint8_t* const out = io.out;
    const auto back = dist - static_cast<std::uint32_t>(out - io.outStart);
    const std::uint32_t index = (s.windowNext - back) & kWindowMask;
    const std::uint32_t fromWindow = std::min(length, back);
    std::uint8_t* const rest = out + fromWindow;
    std::uint8_t* const end = out + length;
    if (index + fromWindow > kWindowSize) {
        // Byte by byte, calling nothing: a call in the fast loop would keep its
        // state out of the registers a call may change, and the 32-bit target has
        // few others.
        std::uint8_t* to = out;
        for (std::uint32_t at = index; to < rest; ++to, ++at) *to = s.window[at & kWindowMask];
        for (; to < end; ++to) *to = *(to - dist);
        io.out = end;
        return;
    }
    copyPiecesUntil<kCopyPiece>(out, s.window.data() + index, rest);
    if (dist >= kCopyPiece) {
        copyPiecesUntil<kCopyPiece>(rest, rest - dist, end);
    } else {
        for (std::uint8_t* to = rest; to < end; ++to) *to = *(to - dist);
    }
    io.out = end;
}

// The root mask a fast loop looks up with. Built with `FullRoots` (both roots use every
// index bit, as in the blocks of larger entries) it is a constant, and the 32-bit loop
// keeps no register for it.
template <bool FullRoots, typename Table>
constexpr std::uint32_t loopMask(const Table& table) {
    return FullRoots ? Table::fullRootMask : table.rootMask;
}

// Writes a match that a fast loop decoded at `out` and returns where the output goes on:
// from the window when the match starts before this call's output, else in whole pieces
// where the room allows them, and exactly in the last bytes of the output (the last
// bytes of every entry, as entries are often read into a buffer of their size).
template <bool NearEnd>
inline std::uint8_t* writeMatch(Inflater& s, CallBuffers& io, std::uint8_t* out, bool fromWindow, std::uint32_t dist,
                                std::uint32_t length) {
    const bool exact = NearEnd && static_cast<std::size_t>(io.outEnd - out) < piecesReach(length);
    if (exact || fromWindow) {
        io.out = out;
        if (NearEnd)  // exactly, from the window or not
            copyMatch(s, io, dist, length);
        else
            copyMatchFromWindow(s, io, dist, length);
        return io.out;
    }
    copyMatchInPieces(out, dist, length);
    return out + length;
}

// Decodes literals and matches of the current Huffman block while input remains for
// the loads. It stops before an end-of-block code, a bad symbol or a distance too far
// back, leaving them to the step-by-step decoder, and before the input runs low. On
// return the decoder state is exactly the step-by-step one. With `NearEnd` false it
// runs while kFastOutputMin bytes of room remain and copies matches in whole pieces;
// with `NearEnd` true it checks the room before every literal and match, copies a
// match exactly where its pieces would not fit, and leaves a match that does not fit
// to the step-by-step decoder.
//
// One source serves both word sizes (see kRefillBits for what each holds). The runs of
// literals are a loop of their own: the allocator then keeps the bit buffer, its count,
// both pointers and the entry in registers there, which on the 32-bit target's seven
// is not otherwise the case.
template <bool NearEnd, bool FullRoots, bool Bmi2>
[[gnu::always_inline]] inline void runFastLoop(Inflater& s, CallBuffers& io) {
    const std::uint8_t* const inStart = io.in;
    const std::uint8_t* in = io.in;
    const std::uint8_t* const inLimit = io.inEnd - kFastInputMin;
    std::uint8_t* const outStart = io.outStart;
    std::uint8_t* out = io.out;
    std::uint8_t* const outEnd = io.outEnd;
    // Near the end no turn is cut short for room (the checks are per symbol there).
    std::uint8_t* const outLimit = NearEnd ? outEnd : outEnd - kFastOutputMin;
    // Held in locals: the output's byte stores could otherwise alias them.
    const unsigned litLenMinBits = s.litLenMinBits;
    const std::uint32_t* const litLen = s.litLen->entries.data();
    const std::uint32_t* const distance = s.distance->entries.data();
    const std::uint32_t litLenMask = loopMask<FullRoots>(*s.litLen);
    const std::uint32_t distanceMask = loopMask<FullRoots>(*s.distance);

    // `bitCount` is right only in its low bits (modulo the word's size): a symbol
    // subtracts its whole table entry, whose low six bits are the bits it drops (at most
    // 28, less than either word), and every use masks it (the shifts by the hardware, at
    // no cost). Bits above the count are input that follows, or zeros.
    BitWord bits = s.bitBuffer;
    std::uint32_t bitCount = s.bitCount;
    auto held = [&] { return bitCount & (kWordBits - 1); };
    auto refill = [&] {
        bits |= loadWord(in) << held();
        in += (kWordBits - 1 - held()) >> 3;
        bitCount |= kRefillBits;
    };
    auto drop = [&](std::uint32_t entry) {
        bits >>= entryDrop(entry);
        bitCount -= entry;
    };
    auto litLenRoot = [&] { return litLen[static_cast<std::uint32_t>(bits) & litLenMask]; };
    auto distanceRoot = [&] { return distance[static_cast<std::uint32_t>(bits) & distanceMask]; };

    // The bits of the last symbol completed here, a literal or a whole match, in the low
    // six bits: a literal's entry is kept as it is, its drop being those bits, and a
    // match's two entries are added, their kinds and values lying above the six bits
    // that add up to the two drops. Every stop is right after that symbol, and where it
    // started decides the bytes taken (a literal/length symbol may have held more bits
    // than it used).
    static_assert(kMaxLengthBits + kMaxDistanceBits < 64, "a match's two drops add up within six bits");
    constexpr unsigned kNoSymbol = 1u << 30;  // none yet: far enough back to count for nothing
    unsigned lastSymbolBits = kNoSymbol;
    auto putLiteral = [&](std::uint32_t entry) {
        drop(entry);
        lastSymbolBits = entry;
        *out++ = static_cast<std::uint8_t>(entryValue(entry));
    };
    auto takeDistance = [&](std::uint32_t entry) {
        const BitWord distanceBits = bits;
        drop(entry);
        return entryValue(entry) + entryExtraValue<Bmi2>(entry, distanceBits);
    };

    if (in <= inLimit && out <= outLimit) {
        refill();
        // At the top of every turn at least kRefillBits are held and `e` is the root
        // entry of the literal/length symbol they start with.
        std::uint32_t e = litLenRoot();
        for (;;) {
            if (hasKind(e, kLiteral)) {
                bool stop = false;
                do {
                    for (unsigned k = 0; k < kLiteralsPerRefill && !stop; ++k) {
                        if (k > 0 && !hasKind(e, kLiteral)) break;
                        if (NearEnd && out == outEnd) {
                            stop = true;
                        } else {
                            putLiteral(e);
                            e = litLenRoot();
                        }
                    }
                    if (stop || in > inLimit || out > outLimit) {
                        stop = true;
                        break;
                    }
                    refill();
                } while (hasKind(e, kLiteral));
                if (stop) break;
            }

            // A match, or a code longer than the root. The state at its start, to
            // rewind to when it is left to the step-by-step decoder.
            const std::uint8_t* const symbolIn = in;
            const BitWord symbolBits = bits;
            const std::uint32_t symbolBitCount = bitCount;
            // On the 64-bit word nothing is refilled between here and a rewind, so the
            // count comes back by adding the entries dropped since (they were subtracted
            // whole), and no register holds the saved count across the distance.
            auto rewind = [&](std::uint32_t droppedEntries) {
                in = symbolIn;
                bits = symbolBits;
                if constexpr (kWideWord)
                    bitCount += droppedEntries;
                else
                    bitCount = symbolBitCount;
            };
            // The length code and its extra bits go in one shift; the distance's entry is
            // looked up before the length is worked out.
            std::uint32_t d;
            if (!hasKind(e, kBase)) [[unlikely]] {
                if (!hasKind(e, kSubtable)) break;  // end of block or bad symbol: left to the slow path
                e = subtableEntry<LitLenTable::rootBits>(litLen, e, static_cast<std::uint32_t>(bits));
                if (hasKind(e, kLiteral)) {
                    if (NearEnd && out == outEnd) break;
                    putLiteral(e);
                    if (in > inLimit || out > outLimit) break;
                    refill();
                    e = litLenRoot();
                    continue;
                }
                if (!hasKind(e, kBase)) break;
                drop(e);
                if constexpr (!kWideWord) refill();
                d = distanceRoot();
            } else {
                drop(e);
                d = distanceRoot();
                if constexpr (!kWideWord) refill();
            }
            const std::uint32_t length = entryValue(e) + entryExtraValue<Bmi2>(e, symbolBits);
            std::uint32_t dist;
            // Whether the word loaded last still holds a root index past the distance: on
            // the narrow word, after a root distance code or a long one's extra bits.
            bool rootIndexLeft = true;
            if (hasKind(d, kBase)) [[likely]] {
                dist = takeDistance(d);
            } else {
                if (!hasKind(d, kSubtable)) {
                    rewind(e);
                    break;
                }
                d = subtableEntry<DistanceTable::rootBits>(distance, d, static_cast<std::uint32_t>(bits));
                if (!hasKind(d, kBase)) {
                    rewind(e);
                    break;
                }
                if (kWideWord || entryDrop(d) <= held()) {
                    dist = takeDistance(d);
                    rootIndexLeft = kWideWord;
                } else {
                    // A long code with many extra bits, on the narrow word: the code, a
                    // refill, then the extra bits.
                    const unsigned codeBits = entryLength(d);
                    const unsigned extraBits = entryExtra(d);
                    bits >>= codeBits;
                    bitCount -= codeBits;
                    refill();
                    dist = entryValue(d) + static_cast<std::uint32_t>(bits & ((BitWord{1} << extraBits) - 1));
                    bits >>= extraBits;
                    bitCount -= extraBits;
                }
            }

            const auto produced = static_cast<std::size_t>(out - outStart);
            const bool fromWindow = dist > produced;
            if ((fromWindow && dist > produced + s.windowHave) ||
                (NearEnd && length > static_cast<std::size_t>(outEnd - out))) {
                rewind(e + d);
                break;
            }
            lastSymbolBits = e + d;
            // On the 64-bit word the last match the input allows is written apart, so the
            // common path tests the input once (GCC tested it again after the copy, and
            // kept `in` on the stack across it). The 32-bit loop ran slower so (1.06 of its
            // time on a large entry), and keeps one path.
            const bool inputLeft = in <= inLimit;
            if (kWideWord && !inputLeft) [[unlikely]] {
                out = writeMatch<NearEnd>(s, io, out, fromWindow, dist, length);
                break;
            }
            // The next entry is looked up before the refill where the word allows, so that
            // the two loads do not wait on each other. The 32-bit loop refills whether
            // input is left or not (kFastInputMin has room for it; a refill only holds
            // more bits): around a branch GCC kept the bit buffer on the stack and
            // refilled it there, 7 % more instructions.
            if (rootIndexLeft) {
                e = litLenRoot();
                refill();
            } else {
                refill();
                e = litLenRoot();
            }
            out = writeMatch<NearEnd>(s, io, out, fromWindow, dist, length);
            if (!inputLeft || out > outLimit) break;
        }
    }

    // Hand back the step-by-step state: every step of that decoder holds only the bits
    // it needs, a literal/length symbol at least litLenMinBits from its start; the bits
    // held cover those (kHandBackBits).
    const std::int64_t used = 8 * static_cast<std::int64_t>(in - inStart) - static_cast<std::int64_t>(held());
    const std::int64_t lastSymbolStart = used - (lastSymbolBits == kNoSymbol ? kNoSymbol : entryDrop(lastSymbolBits));
    handBack(s, io, inStart, used, std::max<std::int64_t>(used, lastSymbolStart + litLenMinBits), bits);
    io.out = out;
}

// The fast loop built for any processor of the target, and with BMI2 on x86: its
// shifts take their count from any register and leave the flags alone, so the loop
// moves fewer values into the count register and extracts extra bits in fewer steps.
template <bool NearEnd, bool FullRoots>
[[gnu::noinline]] void runFastPlain(Inflater& s, CallBuffers& io) {
    runFastLoop<NearEnd, FullRoots, false>(s, io);
}

#ifdef BM_INFLATE_BMI2
template <bool NearEnd, bool FullRoots>
[[gnu::noinline, gnu::target("bmi2")]] void runFastBmi2(Inflater& s, CallBuffers& io) {
    runFastLoop<NearEnd, FullRoots, true>(s, io);
}

bool cpuHasBmi2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_BMI2) != 0;
}
#endif

template <bool NearEnd, bool FullRoots>
void runFast(Inflater& s, CallBuffers& io) {
#ifdef BM_INFLATE_BMI2
    if (s.fastLoop == FastLoop::Bmi2) return runFastBmi2<NearEnd, FullRoots>(s, io);
#endif
    runFastPlain<NearEnd, FullRoots>(s, io);
}

// Whether the fast loop may run: with less output room than kFastOutputMin it is the
// one that checks the room at every symbol (entries are often read into a buffer of
// exactly their size, so their last bytes are always decoded there).
inline bool fastLoopFits(const CallBuffers& io) { return io.out != io.outEnd && io.inEnd - io.in >= kFastInputMin; }

// Reads the code lengths of a dynamic header with a word-wide bit buffer, as the fast
// loop reads symbols: while a word of input remains for every load, and up to the first
// length the step-by-step decoder must judge (no code matches, a repeat with nothing
// before it or past the end). It stops after a whole length (or run of lengths) and
// hands back the step-by-step state there: that decoder takes bytes only to cover the
// bits of the current code and its extra bits, so it would have taken exactly the
// bytes that reach the end of the last length read.
void readLengthsFast(Inflater& s, CallBuffers& io) {
    const unsigned total = s.litLenCount + s.distanceCount;
    if (s.lengthsRead >= total || io.inEnd - io.in < kWordBytes) return;
    const std::uint8_t* const inStart = io.in;
    const std::uint8_t* in = io.in;
    const std::uint8_t* const inLimit = io.inEnd - kWordBytes;
    BitWord bits = s.bitBuffer;
    unsigned bitCount = s.bitCount;
    const std::uint32_t* const table = s.codeLengthTable.entries.data();
    std::uint8_t* const lengths = s.lengths.data();
    // The lengths are written through a pointer, so that with the bit buffer, its count,
    // the input and the table the loop's values fit the 32-bit target's registers.
    std::uint8_t* out = lengths + s.lengthsRead;
    std::uint8_t* const end = lengths + total;
    // The longest length item: a code-length code and a repeat's extra bits.
    constexpr unsigned kMaxItemBits = kCodeLengthRootBits + kMaxRepeatBits;
    static_assert(kRefillBits >= kMaxItemBits, "a refill holds a length item");
    static_assert(kCodeLengthTableSize == 1u << kCodeLengthRootBits, "the root holds every code-length code");
    const std::uint32_t rootMask = s.codeLengthTable.rootMask;
    while (out < end) {
        if (bitCount < kMaxItemBits) {
            if (in > inLimit) break;
            bits |= loadWord(in) << bitCount;
            in += (kWordBits - 1 - bitCount) >> 3;
            bitCount |= kRefillBits;
        }
        const std::uint32_t e = table[static_cast<std::uint32_t>(bits) & rootMask];
        if (hasKind(e, kNoCode)) break;
        const unsigned codeBits = entryLength(e);
        const std::uint32_t symbol = entryValue(e);
        if (symbol < kFirstRepeatCode) {
            *out++ = static_cast<std::uint8_t>(symbol);
            bits >>= codeBits;
            bitCount -= codeBits;
            continue;
        }
        const unsigned extraBits = repeatExtraBits(symbol);
        const auto extra = static_cast<unsigned>((bits >> codeBits) & ((1u << extraBits) - 1));
        auto read = static_cast<unsigned>(out - lengths);
        if (!writeRepeat(lengths, read, total, symbol, extra)) break;
        out = lengths + read;
        bits >>= codeBits + extraBits;
        bitCount -= codeBits + extraBits;
    }
    const auto read = static_cast<unsigned>(out - lengths);

    // The step-by-step decoder would have held bits only to the end of the last length.
    const std::int64_t used = 8 * static_cast<std::int64_t>(in - inStart) - static_cast<std::int64_t>(bitCount);
    handBack(s, io, inStart, used, used, bits);
    s.lengthsRead = read;
}

// What ends a run of the step-by-step decoder, in the words of InflateStatus: NeedsInput
// and OutputFull mean what they mean there, Finished is the stream over (ended, damaged
// or cut short) with its status kept in the state, and Continue lets the fast loop go on.
enum class Outcome { Continue, NeedsInput, OutputFull, Finished };

void finish(Inflater& s, InflateStatus status) {
    s.mode = Mode::Finished;
    s.finishedStatus = status;
    if (status == InflateStatus::Corrupt) s.corruptOffset = s.taken;
}

// The one way out for damage: the stream is over, reported at the bytes taken so far.
Outcome corrupt(Inflater& s) {
    finish(s, InflateStatus::Corrupt);
    return Outcome::Finished;
}

// Ends the current block: the next block's header, or the end of the stream.
void endBlock(Inflater& s) {
    if (s.finalBlock)
        finish(s, InflateStatus::StreamEnd);
    else
        s.mode = Mode::BlockHeader;
}

// Works out the dynamic tables once every length is read.
bool buildDynamicTables(Inflater& s) {
    const std::uint8_t* litLenLengths = s.lengths.data();
    const std::uint8_t* distanceLengths = s.lengths.data() + s.litLenCount;
    if (!buildTable(s.dynamicLitLen, litLenLengths, s.litLenCount, LitLenEntry{}) ||
        !buildTable(s.dynamicDistance, distanceLengths, s.distanceCount, DistanceEntry{}))
        return false;  // the stream ends as damaged: neither table is looked at again
    s.litLen = &s.dynamicLitLen;
    s.distance = &s.dynamicDistance;
    // Every block ends with its end-of-block code, so holding at least that many bits
    // before a symbol never takes a byte past the end of the stream.
    s.litLenMinBits = std::max<unsigned>(s.dynamicLitLen.minBits, litLenLengths[kEndOfBlock]);
    return true;
}

// The step-by-step decoder. Returns when it needs input, the output is full or the
// stream is finished (ended, damaged or cut short).
Outcome runSlow(Inflater& s, CallBuffers& io) {
    for (bool first = true;; first = false) {
        // Back to the fast loop once a step has been made here.
        if (s.mode == Mode::Symbol && !first && fastLoopFits(io)) return Outcome::Continue;
        switch (s.mode) {
        case Mode::BlockHeader: {
            if (!holdBits(s, io, 3)) return Outcome::NeedsInput;
            const std::uint32_t header = dropBits(s, 3);
            s.finalBlock = (header & 1) != 0;
            switch (header >> 1) {
            case 0:
                // Stored: the rest of the current byte is dropped.
                s.bitBuffer = 0;
                s.bitCount = 0;
                s.storedHeader = 0;
                s.storedHeaderBytes = 0;
                s.mode = Mode::StoredLengths;
                break;
            case 1:
                s.litLen = &fixedTables().litLen;
                s.distance = &fixedTables().distance;
                s.litLenMinBits = s.litLen->minBits;
                s.mode = Mode::Symbol;
                break;
            case 2: s.mode = Mode::DynamicHeader; break;
            default: return corrupt(s);
            }
            break;
        }
        case Mode::StoredLengths: {
            while (s.storedHeaderBytes < 4) {
                if (io.in == io.inEnd) return Outcome::NeedsInput;
                s.storedHeader |= static_cast<std::uint32_t>(*io.in++) << (8 * s.storedHeaderBytes);
                ++s.taken;
                ++s.storedHeaderBytes;
            }
            const std::uint32_t len = s.storedHeader & 0xffff;
            const std::uint32_t nlen = s.storedHeader >> 16;
            if ((len ^ 0xffff) != nlen) return corrupt(s);
            s.storedLeft = len;
            s.mode = Mode::StoredData;
            break;
        }
        case Mode::StoredData: {
            if (s.storedLeft == 0) {
                endBlock(s);
                if (s.mode == Mode::Finished) return Outcome::Finished;
                break;
            }
            if (io.out == io.outEnd) return Outcome::OutputFull;
            if (io.in == io.inEnd) return Outcome::NeedsInput;
            const std::size_t count = std::min<std::size_t>({s.storedLeft, static_cast<std::size_t>(io.inEnd - io.in),
                                                             static_cast<std::size_t>(io.outEnd - io.out)});
            std::memcpy(io.out, io.in, count);
            io.out += count;
            io.in += count;
            s.taken += count;
            s.storedLeft -= static_cast<std::uint32_t>(count);
            break;
        }
        case Mode::DynamicHeader: {
            if (!holdBits(s, io, 14)) return Outcome::NeedsInput;
            s.litLenCount = dropBits(s, 5) + 257;
            s.distanceCount = dropBits(s, 5) + 1;
            s.codeLengthCount = dropBits(s, 4) + 4;
            if (s.litLenCount > kMaxLitLenCodes || s.distanceCount > kMaxDistanceCodes) return corrupt(s);
            s.codeLengthLengths.fill(0);
            s.lengthsRead = 0;
            s.mode = Mode::CodeLengthCodes;
            break;
        }
        case Mode::CodeLengthCodes: {
            while (s.lengthsRead < s.codeLengthCount) {
                if (!holdBits(s, io, 3)) return Outcome::NeedsInput;
                s.codeLengthLengths[kCodeLengthOrder[s.lengthsRead++]] = static_cast<std::uint8_t>(dropBits(s, 3));
            }
            if (!buildTable(s.codeLengthTable, s.codeLengthLengths.data(), 19, CodeLengthEntry{})) return corrupt(s);
            s.lengthsRead = 0;
            s.mode = Mode::Lengths;
            break;
        }
        case Mode::Lengths: {
            readLengthsFast(s, io);  // what it leaves is read below, one step at a time
            const unsigned total = s.litLenCount + s.distanceCount;
            while (s.lengthsRead < total) {
                std::uint32_t entry = 0;
                const Step step = decodeSymbol(s, io, s.codeLengthTable, s.codeLengthTable.minBits, entry);
                if (step == Step::NeedsInput) return Outcome::NeedsInput;
                if (step == Step::Corrupt) return corrupt(s);
                const std::uint32_t symbol = entryValue(entry);
                if (symbol < kFirstRepeatCode) {
                    s.lengths[s.lengthsRead++] = static_cast<std::uint8_t>(symbol);
                    continue;
                }
                // A repeat of the length before the first is damage at its code.
                if (symbol == 16 && s.lengthsRead == 0) return corrupt(s);
                s.repeatSymbol = symbol;
                s.mode = Mode::LengthRepeat;
                break;
            }
            if (s.mode == Mode::LengthRepeat) break;
            if (!buildDynamicTables(s)) return corrupt(s);
            s.mode = Mode::Symbol;
            break;
        }
        case Mode::LengthRepeat: {
            const unsigned extraBits = repeatExtraBits(s.repeatSymbol);
            if (!holdBits(s, io, extraBits)) return Outcome::NeedsInput;
            if (!writeRepeat(s.lengths.data(), s.lengthsRead, s.litLenCount + s.distanceCount, s.repeatSymbol,
                             dropBits(s, extraBits)))
                return corrupt(s);
            s.mode = Mode::Lengths;
            break;
        }
        case Mode::Symbol: {
            if (io.out == io.outEnd) return Outcome::OutputFull;
            std::uint32_t entry = 0;
            const Step step = decodeSymbol(s, io, *s.litLen, s.litLenMinBits, entry);
            if (step == Step::NeedsInput) return Outcome::NeedsInput;
            if (step == Step::Corrupt) return corrupt(s);
            switch (tableEntryKind(entry)) {
            case kLiteral: *io.out++ = static_cast<std::uint8_t>(entryValue(entry)); break;
            case kBlockEnd:
                endBlock(s);
                if (s.mode == Mode::Finished) return Outcome::Finished;
                break;
            case kBase:
                s.pendingExtra = entry;
                s.mode = Mode::LengthExtra;
                break;
            default: return corrupt(s);
            }
            break;
        }
        case Mode::LengthExtra: {
            const unsigned extraBits = entryExtra(s.pendingExtra);
            if (!holdBits(s, io, extraBits)) return Outcome::NeedsInput;
            s.matchLength = entryValue(s.pendingExtra) + dropBits(s, extraBits);
            s.mode = Mode::DistanceSymbol;
            break;
        }
        case Mode::DistanceSymbol: {
            std::uint32_t entry = 0;
            const Step step = decodeSymbol(s, io, *s.distance, s.distance->minBits, entry);
            if (step == Step::NeedsInput) return Outcome::NeedsInput;
            if (step == Step::Corrupt || tableEntryKind(entry) != kBase) return corrupt(s);
            s.pendingExtra = entry;
            s.mode = Mode::DistanceExtra;
            break;
        }
        case Mode::DistanceExtra: {
            const unsigned extraBits = entryExtra(s.pendingExtra);
            if (!holdBits(s, io, extraBits)) return Outcome::NeedsInput;
            s.matchDistance = entryValue(s.pendingExtra) + dropBits(s, extraBits);
            if (s.matchDistance > historyAvailable(s, io)) return corrupt(s);
            s.mode = Mode::Copy;
            break;
        }
        case Mode::Copy: {
            if (io.out == io.outEnd) return Outcome::OutputFull;
            const auto count = static_cast<std::uint32_t>(
                std::min<std::size_t>(static_cast<std::size_t>(io.outEnd - io.out), s.matchLength));
            copyMatch(s, io, s.matchDistance, count);
            s.matchLength -= count;
            if (s.matchLength == 0) s.mode = Mode::Symbol;
            break;
        }
        case Mode::Finished: return Outcome::Finished;
        }
    }
}

}  // namespace

BM_INFLATE_ENTRY void InflaterDeleter::operator()(Inflater* inflater) const { delete inflater; }

// Default-initialised: the large buffers are not cleared (see Inflater), only the
// window's padding.
BM_INFLATE_ENTRY InflaterPtr makeInflater() { return makeInflater(fastestLoop()); }

BM_INFLATE_ENTRY InflaterPtr makeInflater(FastLoop loop) {
    InflaterPtr inflater(new Inflater);
    std::fill(inflater->window.begin() + kWindowSize, inflater->window.end(), std::uint8_t{0});
    inflater->fastLoop = loop == FastLoop::Bmi2 ? fastestLoop() : FastLoop::Plain;
    return inflater;
}

BM_INFLATE_ENTRY FastLoop fastestLoop() {
#ifdef BM_INFLATE_BMI2
    static const bool hasBmi2 = cpuHasBmi2();  // decided once, never changes
    if (hasBmi2) return FastLoop::Bmi2;
#endif
    return FastLoop::Plain;
}

BM_INFLATE_ENTRY void resetInflater(Inflater& inflater) { static_cast<StreamState&>(inflater) = StreamState{}; }

BM_INFLATE_ENTRY InflateResult inflate(Inflater& inflater, const std::uint8_t* input, std::size_t inputSize,
                                       bool inputIsFinal, std::uint8_t* output, std::size_t outputSize) {
    InflateResult result;
    Inflater& s = inflater;
    if (s.mode == Mode::Finished) {
        result.status = s.finishedStatus;
        result.corruptOffset = s.corruptOffset;
        return result;
    }
    CallBuffers io{input, input, input + inputSize, output, output, output + outputSize};
    Outcome outcome = Outcome::Continue;
    while (outcome == Outcome::Continue) {
        if (s.mode == Mode::Symbol && fastLoopFits(io)) {
            const bool nearEnd = io.outEnd - io.out < kFastOutputMin;
            const bool fullRoots =
                s.litLen->rootMask == LitLenTable::fullRootMask && s.distance->rootMask == DistanceTable::fullRootMask;
            if (nearEnd) {
                if (fullRoots)
                    runFast<true, true>(s, io);
                else
                    runFast<true, false>(s, io);
            } else {
                if (fullRoots)
                    runFast<false, true>(s, io);
                else
                    runFast<false, false>(s, io);
            }
        }
        outcome = runSlow(s, io);
    }

    result.consumed = static_cast<std::size_t>(io.in - input);
    result.produced = static_cast<std::size_t>(io.out - output);
    updateWindow(s, output, result.produced);

    switch (outcome) {
    case Outcome::NeedsInput:
        if (inputIsFinal) {
            finish(s, InflateStatus::Truncated);
            result.status = InflateStatus::Truncated;
        } else {
            result.status = InflateStatus::NeedsInput;
        }
        break;
    case Outcome::OutputFull: result.status = InflateStatus::OutputFull; break;
    case Outcome::Continue:  // not reached: the loop above runs until another outcome
    case Outcome::Finished:
        result.status = s.finishedStatus;
        result.corruptOffset = s.corruptOffset;
        break;
    }
    return result;
}

}  // namespace bm
