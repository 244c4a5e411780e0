#include "core/zip/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/zip/cpu_features.h"
#include "core/zip/stack_alignment.h"

// The decoder is one translation unit, split by role into parts that only this file
// includes (core/zip/inflate/): the tables, the fast loop, and the fast loop's builds for
// each processor. This file holds the stream state, the step-by-step decoder and the
// interface. It stays one unit for the 32-bit Windows target, which promises a stack
// aligned to 4 bytes only: GCC gives a function that keeps a 64-bit value or a vector on
// the stack a frame pointer to realign it by, one of the fast loop's seven registers
// (with it, the BMI2 build took 1.06 of the plain one's time on a large entry under
// Wine). There the build compiles this file assuming a 16-byte-aligned stack
// (CMakeLists.txt), and each function that other files call realigns the stack itself
// (BM_REALIGN_STACK), so the assumption holds for everything called from them. The parts
// define nothing that other files could share, so no code built on that assumption is
// emitted apart from those functions.
#define BM_INFLATE_TRANSLATION_UNIT 1

// On x86 the fast loop is also built with BMI2, chosen at run time (see runFastPlain).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define BM_INFLATE_BMI2 1
#endif

#include "core/zip/inflate/tables.h"

// How the decoder counts the compressed bytes it has taken (the offset of a damage
// report depends on it): bytes are taken one at a time, and only when the bit buffer
// holds fewer bits than the current step needs. The step-by-step decoder below
// (`runSlow`) follows that rule literally. The fast loop (`runFastLoop`) refills its bit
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
constexpr std::size_t kCopyPiece = 16;  // the fast loop's widest copy, which may read and write past a match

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

}  // namespace
}  // namespace bm

#include "core/zip/inflate/fast_loop.h"
#include "core/zip/inflate/fast_loop_builds.h"

namespace bm {
namespace {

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

BM_REALIGN_STACK void InflaterDeleter::operator()(Inflater* inflater) const { delete inflater; }

// Default-initialised: the large buffers are not cleared (see Inflater), only the
// window's padding.
BM_REALIGN_STACK InflaterPtr makeInflater() { return makeInflater(fastestLoop()); }

BM_REALIGN_STACK InflaterPtr makeInflater(FastLoop loop) {
    InflaterPtr inflater(new Inflater);
    std::fill(inflater->window.begin() + kWindowSize, inflater->window.end(), std::uint8_t{0});
    inflater->fastLoop = loop == FastLoop::Bmi2 ? fastestLoop() : FastLoop::Plain;
    return inflater;
}

BM_REALIGN_STACK FastLoop fastestLoop() {
#ifdef BM_INFLATE_BMI2
    if (cpuFeatures().bmi2) return FastLoop::Bmi2;
#endif
    return FastLoop::Plain;
}

BM_REALIGN_STACK void resetInflater(Inflater& inflater) { static_cast<StreamState&>(inflater) = StreamState{}; }

BM_REALIGN_STACK InflateResult inflate(Inflater& inflater, const std::uint8_t* input, std::size_t inputSize,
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
