#pragma once
// The decoder's fast loop: the room one turn of it needs and the derivation of each
// limit, the match copies in whole pieces, the hand-back of the step-by-step state, and
// the loop itself, one template for both words that core/zip/inflate/fast_loop_builds.h
// builds once for each processor target.
//
// A part of the decoder's one translation unit: core/zip/inflate.cpp alone includes it, after
// its stream state and the step-by-step decoder's helpers, which the loop uses.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace bm {
namespace {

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

// Whether the fast loop may run: with less output room than kFastOutputMin it is the
// one that checks the room at every symbol (entries are often read into a buffer of
// exactly their size, so their last bytes are always decoded there).
inline bool fastLoopFits(const CallBuffers& io) { return io.out != io.outEnd && io.inEnd - io.in >= kFastInputMin; }

}  // namespace
}  // namespace bm
