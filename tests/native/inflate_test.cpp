#include "core/zip/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "exact_block.h"
#include "zip_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Decoded {
    Bytes output;
    std::size_t consumed = 0;
    bm::InflateStatus status = bm::InflateStatus::NeedsInput;
    std::uint64_t corruptOffset = 0;
};

using bm::test::ExactBlock;

// Feeds `input` in pieces of `inPiece` bytes (the last piece marked final) and drains
// into buffers of `outPiece` bytes, as a reader would. Each piece is copied into a
// block of exactly its size, and a call after a partial take is offered the rest of
// it, which ends where the block ends; the output room is a block of exactly
// `outPiece` bytes. So nothing the decoder reads or writes past what it was given
// stays unseen.
Decoded decodeWith(bm::FastLoop loop, const Bytes& input, std::size_t inPiece, std::size_t outPiece) {
    Decoded d;
    auto inflater = bm::makeInflater(loop);
    std::size_t pos = 0;  // next byte not yet taken
    std::size_t avail = 0;
    std::unique_ptr<ExactBlock> piece;
    const ExactBlock window(outPiece);
    for (int guard = 0; guard < 100'000'000; ++guard) {
        if (avail == 0) {
            avail = std::min(inPiece, input.size() - pos);
            piece = std::make_unique<ExactBlock>(input.data() + pos, avail);
        }
        const std::uint8_t* const offered = piece->data() + (piece->size - avail);
        const bool final = pos + avail == input.size();
        const bm::InflateResult r = bm::inflate(*inflater, offered, avail, final, window.data(), outPiece);
        EXPECT_LE(r.consumed, avail);
        EXPECT_LE(r.produced, outPiece);
        pos += r.consumed;
        avail -= r.consumed;
        d.output.insert(d.output.end(), window.data(), window.data() + r.produced);
        if (r.status == bm::InflateStatus::NeedsInput) {
            EXPECT_EQ(avail, 0u) << "NeedsInput must take every byte offered";
            EXPECT_FALSE(final);
            continue;
        }
        if (r.status == bm::InflateStatus::OutputFull) continue;
        d.status = r.status;
        d.corruptOffset = r.corruptOffset;
        d.consumed = pos;
        // Finished: the same outcome again, nothing taken or produced.
        const ExactBlock rest(input.data() + pos, input.size() - pos);
        const bm::InflateResult again =
            bm::inflate(*inflater, rest.data(), input.size() - pos, true, window.data(), outPiece);
        EXPECT_EQ(again.status, r.status);
        EXPECT_EQ(again.consumed, 0u);
        EXPECT_EQ(again.produced, 0u);
        EXPECT_EQ(again.corruptOffset, r.corruptOffset);
        return d;
    }
    ADD_FAILURE() << "the decoder never finished";
    return d;
}

// Decodes with the fastest build of the fast loop this processor runs, and checks that
// the plain build (the one of processors without BMI2) decodes the same.
Decoded decode(const Bytes& input, std::size_t inPiece = SIZE_MAX, std::size_t outPiece = 1 << 16) {
    Decoded fastest = decodeWith(bm::fastestLoop(), input, inPiece, outPiece);
    if (bm::fastestLoop() != bm::FastLoop::Plain) {
        const Decoded plain = decodeWith(bm::FastLoop::Plain, input, inPiece, outPiece);
        EXPECT_EQ(plain.status, fastest.status);
        EXPECT_EQ(plain.consumed, fastest.consumed);
        EXPECT_EQ(plain.corruptOffset, fastest.corruptOffset);
        EXPECT_TRUE(plain.output == fastest.output) << "the two builds of the fast loop decode differently";
    }
    return fastest;
}

Bytes textLike(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"update", "package", "the",    "install", "directory", "of",      "a",
                                        "file",   "entry",   "window", "\n",      "log",       "and",     "version",
                                        "1.2.3",  "error",   "read",   " ",       "zip",       "extract", "data",
                                        "{",      "}",       "=",      ";"};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const std::string w = words[rng() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(rng() % 7 == 0 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Bytes of `symbols` values, the k-th about half as frequent as the one before, so that
// a block's longest literal code grows with `symbols`: the samples reach code sets whose
// longest code is shorter than the table's root (which is then only as wide as that
// code), as long as it, and longer.
Bytes skewed(std::size_t size, unsigned symbols, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) {
        unsigned k = 0;
        while (k + 1 < symbols && (rng() & 1) != 0) ++k;
        b = static_cast<std::uint8_t>('a' + k);
    }
    return out;
}

struct Sample {
    std::string name;
    Bytes data;
};

std::vector<Sample> samples() {
    std::vector<Sample> s;
    s.push_back({"empty", {}});
    s.push_back({"one byte", {'x'}});
    s.push_back({"text 3k", textLike(3000, 1)});
    s.push_back({"random 2k", randomBytes(2000, 2)});
    s.push_back({"run of zeros 70k", Bytes(70'000, 0)});
    // Crosses the 32 KiB window several times, with literals, short and long matches.
    Bytes mixed = textLike(90'000, 3);
    const Bytes noise = randomBytes(20'000, 4);
    mixed.insert(mixed.begin() + 40'000, noise.begin(), noise.end());
    s.push_back({"mixed 110k", mixed});
    // A random block repeated: matches reach back exactly 32,768 bytes.
    Bytes repeated = randomBytes(32'768, 5);
    const Bytes copy = repeated;
    repeated.insert(repeated.end(), copy.begin(), copy.end());
    repeated.insert(repeated.end(), copy.begin(), copy.begin() + 5000);
    s.push_back({"repeat at max distance", repeated});
    // Without matches (Z_HUFFMAN_ONLY) their longest codes run from 2 to 15 bits.
    for (unsigned symbols = 2; symbols <= 16; ++symbols) {
        s.push_back({"skewed alphabet of " + std::to_string(symbols), skewed(3000, symbols, symbols)});
    }
    return s;
}

TEST(Inflate, DecodesZlibStreamsOfEveryLevelAndStrategy) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
    const Bytes junk = {0xde, 0xad, 0xbe, 0xef};
    for (const Sample& sample : samples()) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
                Bytes stream = bm::testzip::rawDeflate(sample.data, level, strategy);
                const std::size_t streamSize = stream.size();
                stream.insert(stream.end(), junk.begin(), junk.end());  // never taken
                SCOPED_TRACE(testing::Message() << sample.name << " level " << level << " strategy " << strategy);
                const Decoded d = decode(stream);
                EXPECT_EQ(d.status, bm::InflateStatus::StreamEnd);
                EXPECT_EQ(d.consumed, streamSize);
                EXPECT_TRUE(d.output == sample.data);
            }
        }
    }
}

TEST(Inflate, AnySplitOfInputAndOutputGivesTheSameResult) {
    struct Split {
        std::size_t in, out;
    };
    // Output pieces of 1,021 and 4,000 bytes leave the window's newest byte anywhere,
    // so matches copied from it wrap around its end; pieces of 40,000 and 65,536 bytes
    // are larger than the window, and their first matches reach back into it.
    const Split splits[] = {{1, 1},        {1, 1 << 16}, {1 << 20, 1},    {7, 13},           {4096, 300},
                            {300, 40'000}, {97, 1021},   {1 << 20, 4000}, {1 << 20, 1 << 16}};
    for (const Sample& sample : samples()) {
        for (int level : {1, 6, 9}) {
            const Bytes stream = bm::testzip::rawDeflate(sample.data, level);
            for (const Split& split : splits) {
                // Tiny pieces of the big samples are slow under ASan and add nothing.
                if (sample.data.size() > 80'000 && (split.in < 97 || split.out < 300)) continue;
                SCOPED_TRACE(testing::Message()
                             << sample.name << " level " << level << " in " << split.in << " out " << split.out);
                const Decoded d = decode(stream, split.in, split.out);
                EXPECT_EQ(d.status, bm::InflateStatus::StreamEnd);
                EXPECT_EQ(d.consumed, stream.size());
                EXPECT_TRUE(d.output == sample.data);
            }
        }
    }
}

TEST(Inflate, CutShortStreamIsTruncatedWherever) {
    const Bytes data = textLike(2000, 9);
    for (int level : {0, 1, 9}) {
        const Bytes stream = bm::testzip::rawDeflate(data, level);
        for (std::size_t cut = 0; cut < stream.size(); ++cut) {
            const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
            const Decoded d = decode(part, cut % 3 == 0 ? 1 : SIZE_MAX);
            ASSERT_EQ(d.status, bm::InflateStatus::Truncated) << "level " << level << " cut " << cut;
            EXPECT_EQ(d.consumed, cut);
            EXPECT_TRUE(std::equal(d.output.begin(), d.output.end(), data.begin()));
        }
    }
}

// Writes a deflate stream field by field: `bits` puts a value starting with its least
// significant bit, `code` puts a Huffman code given as its bits in stream order.
struct BitWriter {
    Bytes bytes;
    std::size_t bitCount = 0;
    BitWriter& bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) put((value >> i) & 1);
        return *this;
    }
    BitWriter& code(const char* stream) {
        for (; *stream; ++stream) put(*stream == '1');
        return *this;
    }
    BitWriter& byte(std::uint8_t b) {
        bitCount = (bitCount + 7) / 8 * 8;
        bits(b, 8);
        return *this;
    }
    void put(unsigned bit) {
        if (bitCount % 8 == 0) bytes.push_back(0);
        bytes.back() = static_cast<std::uint8_t>(bytes.back() | bit << (bitCount % 8));
        ++bitCount;
    }
};

// Block header of a final dynamic block with the code-length code lengths given in
// their stream order (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15).
BitWriter dynamicHeader(unsigned hlit, unsigned hdist, const std::vector<unsigned>& codeLengthLengths) {
    BitWriter w;
    w.bits(1, 1)
        .bits(2, 2)
        .bits(hlit - 257, 5)
        .bits(hdist - 1, 5)
        .bits(static_cast<unsigned>(codeLengthLengths.size()) - 4, 4);
    for (unsigned len : codeLengthLengths) w.bits(len, 3);
    return w;
}

// The code-length code used by most hand-made dynamic blocks below, 18 lengths, 71 bits
// with the block header (3 + 14 + 18 * 3):
//   18 -> "0"; 1 -> "100", 2 -> "101", 3 -> "110"; 0 -> "1110", 16 -> "1111".
// Costs: a run of 18 with its 7 extra bits 8 bits; lengths 1-3 3 bits; 0 4 bits; 16 with
// its 2 extra bits 6 bits.
BitWriter bigHeader(unsigned hlit, unsigned hdist) {
    return dynamicHeader(hlit, hdist, {4, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3, 0, 3});
}
void zeros(BitWriter& w, unsigned count) { w.code("0").bits(count - 11, 7); }  // code 18
void len1(BitWriter& w) { w.code("100"); }
void len2(BitWriter& w) { w.code("101"); }
void len3(BitWriter& w) { w.code("110"); }
void len0(BitWriter& w) { w.code("1110"); }

// Literal/length lengths, HLIT 257: 'a' and end-of-block, both of length 1 (30 bits).
//   'a' -> "0", end -> "1".
void litLenA1End1(BitWriter& w) { zeros(w, 97), len1(w), zeros(w, 138), zeros(w, 20), len1(w); }
// HLIT 258: 'a' length 1, end-of-block and 257 (match length 3) length 2 (33 bits).
//   'a' -> "0", end -> "10", 257 -> "11"; the end code makes every symbol hold 2 bits.
void litLenA1End2Len2(BitWriter& w) { zeros(w, 97), len1(w), zeros(w, 138), zeros(w, 20), len2(w), len2(w); }
// HLIT 259: 'a' 1, 257 2, end-of-block 3, 258 3 (36 bits).
//   'a' -> "0", 257 -> "10", end -> "110", 258 -> "111"; every symbol holds 3 bits.
void litLenA1Len2End3(BitWriter& w) { zeros(w, 97), len1(w), zeros(w, 138), zeros(w, 20), len3(w), len2(w), len3(w); }

struct DamageCase {
    const char* name;
    Bytes stream;
    bm::InflateStatus status;
    std::uint64_t bytes;  // Corrupt: the offset; StreamEnd: the bytes taken
    std::string output = {};
};

std::vector<DamageCase> damageCases() {
    using S = bm::InflateStatus;
    std::vector<DamageCase> cases;
    const Bytes tail(64, 0x55);  // bytes a careless decoder would take too early; room for the fast loop

    auto withTail = [&](const BitWriter& w) {
        Bytes b = w.bytes;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };

    // Header bits 1 (final), 11 (type 3): 3 bits, one byte taken.
    cases.push_back({"block type 3", withTail(BitWriter().bits(1, 1).bits(3, 2)), S::Corrupt, 1});
    // Fixed block (3 bits) with only its end code (7 zero bits, 10 bits so far, 2 bytes
    // taken for it), then a type-3 header read from bits already held: still 2.
    cases.push_back({"block type 3 from bits held",
                     withTail(BitWriter().bits(0, 1).bits(1, 2).code("0000000").bits(1, 1).bits(3, 2)), S::Corrupt, 2});
    // Stored header in byte 0, LEN 5 and NLEN 0 in bytes 1-4: found with 5 bytes taken.
    cases.push_back({"stored NLEN mismatch",
                     withTail(BitWriter().bits(1, 1).bits(0, 2).byte(5).byte(0).byte(0).byte(0)), S::Corrupt, 5});
    // Fixed block with its end code (10 bits), stored header at bits 10-12; the rest of
    // byte 1 is dropped, LEN/NLEN are bytes 2-5: 6 bytes taken.
    cases.push_back(
        {"stored NLEN mismatch after a fixed block",
         withTail(
             BitWriter().bits(0, 1).bits(1, 2).code("0000000").bits(1, 1).bits(0, 2).byte(1).byte(0).byte(0xfe).byte(
                 0xfe)),
         S::Corrupt, 6});
    // 3 header bits + 14 count bits = 17 bits: 3 bytes, before any code-length code
    // (HCLEN 19 would need 57 more bits).
    cases.push_back(
        {"HLIT 287", withTail(BitWriter().bits(1, 1).bits(2, 2).bits(30, 5).bits(0, 5).bits(15, 4)), S::Corrupt, 3});
    cases.push_back(
        {"HDIST 31", withTail(BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5).bits(15, 4)), S::Corrupt, 3});
    // 17 + 4 * 3 = 29 bits: 4 bytes once all code-length lengths are read.
    cases.push_back({"over-subscribed code-length code", withTail(dynamicHeader(257, 1, {1, 1, 1, 1})), S::Corrupt, 4});
    cases.push_back({"incomplete code-length code", withTail(dynamicHeader(257, 1, {2, 2, 2, 0})), S::Corrupt, 4});
    {
        // Code-length code 16 -> "110", 17 -> "111", 18 -> "0", 0 -> "10" (29 bits). A 16
        // first is found as soon as its 3 bits are held (32 bits, 4 bytes), before its
        // 2 extra bits (which would make it 5).
        BitWriter w = dynamicHeader(257, 1, {3, 3, 1, 2});
        w.code("110").bits(3, 2);
        cases.push_back({"repeat 16 with no previous length", withTail(w), S::Corrupt, 4});
    }
    {
        // A single code-length code of length 1 (18 -> "0") is usable: 138 + 120 zeros
        // fill HLIT 257 + HDIST 1 (29 + 16 = 45 bits, 6 bytes); the empty literal/length
        // set then fails at its first symbol without taking a byte.
        BitWriter w = dynamicHeader(257, 1, {0, 0, 1, 0});
        w.code("0").bits(127, 7).code("0").bits(109, 7);
        cases.push_back({"single code-length code, empty literal/length set", withTail(w), S::Corrupt, 6});
    }
    {
        // 138 + 138 zeros run past 257 + 1 lengths: found after the second run's extra
        // bits, 71 + 8 + 8 = 87 bits, 11 bytes (its code alone ends at bit 80: 10).
        BitWriter w = bigHeader(257, 1);
        zeros(w, 138), zeros(w, 138);
        cases.push_back({"repeat past the declared lengths", withTail(w), S::Corrupt, 11});
    }
    {
        // Literal/length 'a' 1 and end 2 are incomplete, found only after the distance
        // length too: 71 + 30 + 4 = 105 bits, 14 bytes (the literal/length lengths end at
        // bit 101: 13).
        BitWriter w = bigHeader(257, 1);
        zeros(w, 97), len1(w), zeros(w, 138), zeros(w, 20), len2(w), len0(w);
        cases.push_back({"incomplete literal/length set", withTail(w), S::Corrupt, 14});
    }
    {
        // Three codes of length 1 over-subscribe the set at the third (bit 80, 10 bytes),
        // but that is found only after every length: 71 + 9 + 16 + 3 = 99 bits, 13 bytes.
        BitWriter w = bigHeader(257, 1);
        len1(w), len1(w), len1(w), zeros(w, 138), zeros(w, 116), len1(w);
        cases.push_back({"over-subscribed literal/length set", withTail(w), S::Corrupt, 13});
    }
    {
        // A complete literal/length set, one distance code of length 2: 71 + 30 + 3 = 104
        // bits, 13 bytes.
        BitWriter w = bigHeader(257, 1);
        litLenA1End1(w), len2(w);
        cases.push_back({"incomplete distance set", withTail(w), S::Corrupt, 13});
    }
    {
        // Three distance codes of length 1: 71 + 30 + 9 = 110 bits, 14 bytes.
        BitWriter w = bigHeader(257, 3);
        litLenA1End1(w), len1(w), len1(w), len1(w);
        cases.push_back({"over-subscribed distance set", withTail(w), S::Corrupt, 14});
    }
    {
        // A 16 opening the distance lengths repeats the last literal/length length (2):
        // four distance codes of length 2 ("00" is distance 1). Lengths end at
        // 71 + 33 + 6 = 110; 'a' "0", 257 "11", distance "00", end "10" end at bit 117:
        // 15 bytes, output "aaaa".
        BitWriter w = bigHeader(258, 4);
        litLenA1End2Len2(w);
        w.code("1111").bits(1, 2);
        w.code("0").code("11").code("00").code("10");
        cases.push_back({"16 at the start of the distance lengths", withTail(w), S::StreamEnd, 15, "aaaa"});
    }
    {
        // One distance code of length 1 is usable: lengths end at 71 + 33 + 3 = 107;
        // 'a' "0", 257 "11", distance "0", end "10" end at bit 113: 15 bytes.
        BitWriter w = bigHeader(258, 1);
        litLenA1End2Len2(w), len1(w);
        w.code("0").code("11").code("0").code("10");
        cases.push_back({"single distance code of length 1", withTail(w), S::StreamEnd, 15, "aaaa"});
    }
    {
        // The largest counts are accepted: HLIT 286 (the 29 length codes get 0) and
        // HDIST 30 (two codes of length 1, 28 zeros). 71 + 30 + 8 + 6 + 8 = 123 bits of
        // header; 'a' "0" and end "1" end at bit 125: 16 bytes.
        BitWriter w = bigHeader(286, 30);
        litLenA1End1(w), zeros(w, 29), len1(w), len1(w), zeros(w, 28);
        w.code("0").code("1");
        cases.push_back({"286 literal/length and 30 distance codes", withTail(w), S::StreamEnd, 16, "a"});
    }
    {
        // Same code; 'a' x3 and 257 end exactly at bit 112 (14 bytes), so the distance
        // takes byte 15 for its 1 bit, whose "1" matches no code.
        BitWriter w = bigHeader(258, 1);
        litLenA1End2Len2(w), len1(w);
        w.code("0").code("0").code("0").code("11").code("1");
        cases.push_back({"bits matching no code", withTail(w), S::Corrupt, 15, "aaa"});
    }
    {
        // Empty distance set (one length 0): lengths end at 71 + 33 + 4 = 108; 'a' x2 and
        // 257 end at bit 112 (14 bytes, no bit held). The distance fails at once: 14.
        BitWriter w = bigHeader(258, 1);
        litLenA1End2Len2(w), len0(w);
        w.code("0").code("0").code("11");
        cases.push_back({"empty distance set used", withTail(w), S::Corrupt, 14, "aa"});
    }
    {
        // Every literal/length symbol first holds 3 bits (the end code's length). Lengths
        // end at 71 + 36 + 8 = 115; 'a' x3 end at 118; 257 ("10") starts at 118 and needs
        // bits up to 121 held, so byte 16 is taken though the symbol ends at 120. The
        // empty distance set then fails at once: 16.
        BitWriter w = bigHeader(259, 2);
        litLenA1Len2End3(w), len0(w), len0(w);
        w.code("0").code("0").code("0").code("10");
        cases.push_back({"end-of-block length held before each symbol", withTail(w), S::Corrupt, 16, "aaa"});
    }
    // Fixed block (3 bits), 286 = "11000110" needs 7 bits held (2 bytes), then is 8
    // bits long: found at 11 bits, 2 bytes.
    cases.push_back(
        {"fixed literal/length 286", withTail(BitWriter().bits(1, 1).bits(1, 2).code("11000110")), S::Corrupt, 2});
    cases.push_back(
        {"fixed literal/length 287", withTail(BitWriter().bits(1, 1).bits(1, 2).code("11000111")), S::Corrupt, 2});
    // Fixed: 257 "0000001" (bits 3-9), distance 30 "11110" (bits 10-14): 2 bytes, before
    // its 13 extra bits.
    cases.push_back({"fixed distance 30", withTail(BitWriter().bits(1, 1).bits(1, 2).code("0000001").code("11110")),
                     S::Corrupt, 2});
    cases.push_back({"fixed distance 31", withTail(BitWriter().bits(1, 1).bits(1, 2).code("0000001").code("11111")),
                     S::Corrupt, 2});
    // Fixed: 'a' "10010001" (bits 3-10), 265 "0001001" + 1 extra bit (length 11, bits
    // 11-18), distance code 4 "00100" (bits 19-23: 3 bytes) + extra bit 1: distance 6,
    // after one byte of output, found once the extra bit is taken: 4 bytes.
    cases.push_back(
        {"distance too far back",
         withTail(
             BitWriter().bits(1, 1).bits(1, 2).code("10010001").code("0001001").bits(0, 1).code("00100").bits(1, 1)),
         S::Corrupt, 4, "a"});
    {
        // Distance 1 right at the start of a stream with no output yet: 3 + 7 + 5 = 15
        // bits, 2 bytes.
        cases.push_back({"distance with no output yet",
                         withTail(BitWriter().bits(1, 1).bits(1, 2).code("0000001").code("00000")), S::Corrupt, 2});
    }
    // Cut short.
    cases.push_back({"empty input", {}, S::Truncated, 0});
    cases.push_back(
        {"stored block cut in its lengths", BitWriter().bits(1, 1).bits(0, 2).byte(5).byte(0).bytes, S::Truncated, 0});
    cases.push_back({"stored block cut in its data",
                     BitWriter().bits(1, 1).bits(0, 2).byte(5).byte(0).byte(0xfa).byte(0xff).byte('h').byte('i').bytes,
                     S::Truncated, 0, "hi"});
    cases.push_back(
        {"non-final block then nothing", BitWriter().bits(0, 1).bits(1, 2).code("0000000").bytes, S::Truncated, 0});
    return cases;
}

TEST(Inflate, DamagedStreamsReportTheExactOffset) {
    for (const DamageCase& c : damageCases()) {
        for (std::size_t piece : {SIZE_MAX, std::size_t{1}}) {
            SCOPED_TRACE(testing::Message() << c.name << " piece " << piece);
            const Decoded d = decode(c.stream, piece, piece == 1 ? 1 : 4096);
            EXPECT_EQ(d.status, c.status);
            if (c.status == bm::InflateStatus::Corrupt) {
                EXPECT_EQ(d.corruptOffset, c.bytes);
            }
            if (c.status == bm::InflateStatus::StreamEnd) {
                EXPECT_EQ(d.consumed, c.bytes);  // the tail after the final block is not taken
            }
            EXPECT_EQ(std::string(d.output.begin(), d.output.end()), c.output);
        }
    }
}

TEST(Inflate, ValidHandMadeStreamsCutByOneByteAreTruncated) {
    for (const DamageCase& c : damageCases()) {
        if (c.status != bm::InflateStatus::StreamEnd) continue;
        const Bytes cut(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(c.bytes) - 1);
        EXPECT_EQ(decode(cut).status, bm::InflateStatus::Truncated) << c.name;
    }
}

// A dynamic block whose codes are as long as deflate allows, so that the fast loops
// meet the widest symbols they must hold: 15-bit literal codes (two in a row), a 15-bit
// length code with 5 extra bits, 15-bit distance codes with 13 extra bits (a 28-bit
// distance, the 32-bit word's widest case), and second-level tables on both sides.
// Each code set is a chain (one code of each length from 1 to 14, two of 15), so it is
// complete. After 33,000 literals, literals and matches alternate at random, reaching
// back up to 32,768 bytes. With `farTooEarly`, the first symbol after 1,000 literals is
// a match whose distance (24,577 or more) reaches before the stream's first byte.
struct LongCodeStream {
    Bytes stream;
    std::uint64_t damageOffset = 0;  // with farTooEarly: where the step-by-step rule reports it
};

LongCodeStream longestCodesStream(bool farTooEarly) {
    // Literal/length symbols of the chain, by code length 1..15 (the last two both 15).
    const unsigned litLenChain[16] = {'a', 'b', 257, 'c', 265, 'd', 269, 'e', 273, 'f', 277, 'g', 285, 256, 'z', 284};
    // Distance symbols 14..27 get lengths 1..14, 28 and 29 both 15.
    std::vector<unsigned> litLenLengths(286, 0);
    std::vector<unsigned> distanceLengths(30, 0);
    for (unsigned i = 0; i < 16; ++i) litLenLengths[litLenChain[i]] = std::min(i + 1, 15u);
    for (unsigned sym = 14; sym < 30; ++sym) distanceLengths[sym] = std::min(sym - 13, 15u);

    // Canonical codes, as the stream sends them (first bit first).
    auto canonical = [](const std::vector<unsigned>& lengths) {
        std::vector<unsigned> perLength(16, 0);
        for (unsigned len : lengths) ++perLength[len];
        perLength[0] = 0;
        std::vector<unsigned> next(16, 0);
        for (unsigned len = 1, code = 0; len < 16; ++len) next[len] = code = (code + perLength[len - 1]) << 1;
        std::vector<std::string> codes(lengths.size());
        for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
            const unsigned len = lengths[sym];
            if (len == 0) continue;
            const unsigned code = next[len]++;
            for (unsigned bit = len; bit-- > 0;) codes[sym].push_back((code >> bit) & 1 ? '1' : '0');
        }
        return codes;
    };
    const std::vector<std::string> litLenCodes = canonical(litLenLengths);
    const std::vector<std::string> distanceCodes = canonical(distanceLengths);
    // Code-length code: 0..12 four bits, 13..18 five (complete); no repeat codes used.
    std::vector<unsigned> codeLengthLengths(19);
    for (unsigned sym = 0; sym < 19; ++sym) codeLengthLengths[sym] = sym < 13 ? 4 : 5;
    const std::vector<std::string> codeLengthCodes = canonical(codeLengthLengths);
    std::vector<unsigned> inStreamOrder;
    for (unsigned sym : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15})
        inStreamOrder.push_back(codeLengthLengths[sym]);

    BitWriter w = dynamicHeader(286, 30, inStreamOrder);
    for (unsigned len : litLenLengths) w.code(codeLengthCodes[len].c_str());
    for (unsigned len : distanceLengths) w.code(codeLengthCodes[len].c_str());

    const unsigned literals[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'z'};
    struct LengthCode {
        unsigned symbol, extraBits;
    };
    const LengthCode lengthCodes[] = {{257, 0}, {265, 1}, {269, 2}, {273, 3}, {277, 4}, {284, 5}, {285, 0}};
    std::mt19937 rng(26);
    LongCodeStream result;
    for (unsigned step = 0; step < 53'000; ++step) {
        const bool early = farTooEarly && step == 1'000;
        if (step < 33'000 && !early) {
            w.code(litLenCodes[literals[rng() % 8]].c_str());
            continue;
        }
        if (!early && rng() % 2 == 0) {
            w.code(litLenCodes[literals[rng() % 8]].c_str());
            continue;
        }
        const LengthCode& length = lengthCodes[rng() % 7];
        const unsigned lengthExtra = static_cast<unsigned>(rng() % (1u << length.extraBits));
        w.code(litLenCodes[length.symbol].c_str()).bits(lengthExtra, length.extraBits);
        const unsigned distanceSymbol = early ? 29 : 14 + static_cast<unsigned>(rng() % 16);
        const unsigned distanceExtraBits = distanceSymbol / 2 - 1;
        const unsigned distanceExtra = static_cast<unsigned>(rng() % (1u << distanceExtraBits));
        w.code(distanceCodes[distanceSymbol].c_str()).bits(distanceExtra, distanceExtraBits);
        if (early) {
            result.damageOffset = (w.bitCount + 7) / 8;  // the distance's extra bits are its last
            break;
        }
    }
    w.code(litLenCodes[256].c_str());
    result.stream = w.bytes;
    return result;
}

// zlib's raw decoding of a whole stream: its output and whether it reached the end.
std::pair<Bytes, bool> zlibInflate(const Bytes& stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 22);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return {out, status == Z_STREAM_END};
}

TEST(Inflate, LongestCodesAndExtraBitsDecodeInEverySplit) {
    const LongCodeStream whole = longestCodesStream(false);
    const auto [expected, ended] = zlibInflate(whole.stream);
    ASSERT_TRUE(ended);
    ASSERT_GT(expected.size(), 300'000u);
    for (const auto& [in, out] : {std::pair<std::size_t, std::size_t>{SIZE_MAX, 1 << 16},
                                  {1 << 20, 1021},
                                  {4096, 300},
                                  {97, 40'000},
                                  {7, 65'536}}) {
        SCOPED_TRACE(testing::Message() << "in " << in << " out " << out);
        const Decoded d = decode(whole.stream, in, out);
        EXPECT_EQ(d.status, bm::InflateStatus::StreamEnd);
        EXPECT_EQ(d.consumed, whole.stream.size());
        EXPECT_TRUE(d.output == expected);
    }

    const LongCodeStream damaged = longestCodesStream(true);
    Bytes withTail = damaged.stream;
    withTail.insert(withTail.end(), 64, 0x55);  // room for the fast loop past the damage
    for (const std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{13}}) {
        SCOPED_TRACE(testing::Message() << "piece " << piece);
        const Decoded d = decode(withTail, piece);
        EXPECT_EQ(d.status, bm::InflateStatus::Corrupt);
        EXPECT_EQ(d.corruptOffset, damaged.damageOffset);
        EXPECT_EQ(d.output.size(), 1'000u);
    }
}

// The bytes taken in all each time an output window of `window` bytes fills, the
// input offered `inPiece` bytes at a time and the rest of a window offered again after
// NeedsInput (as the reader drains its buffer only once it is full).
std::vector<std::size_t> takenAtEveryFullWindow(const Bytes& input, std::size_t inPiece, std::size_t window) {
    std::vector<std::size_t> taken;
    auto inflater = bm::makeInflater();
    Bytes out(window);
    std::size_t pos = 0;
    std::size_t filled = 0;
    for (;;) {
        const std::size_t offered = std::min(inPiece, input.size() - pos);
        const bm::InflateResult r = bm::inflate(*inflater, input.data() + pos, offered, pos + offered == input.size(),
                                                out.data() + filled, window - filled);
        pos += r.consumed;
        filled += r.produced;
        if (r.status == bm::InflateStatus::OutputFull) {
            taken.push_back(pos);
            filled = 0;
        } else if (r.status != bm::InflateStatus::NeedsInput) {
            EXPECT_EQ(r.status, bm::InflateStatus::StreamEnd);
            return taken;
        }
    }
}

// A call that fills the output hands back the bytes taken that the byte-at-a-time rule
// gives at that point, wherever its fast loop stopped before: a stream offered whole
// has taken, at every full window, what it has taken offered one byte at a time (so
// decoded step by step).
TEST(Inflate, BytesTakenWhenTheOutputFillsAreThoseOfTheByteAtATimeRule) {
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const Sample& sample : samples()) {
        if (sample.data.size() > 80'000) continue;  // a byte at a time is slow under ASan
        for (int level : {1, 6, 9}) streams.emplace_back(sample.name, bm::testzip::rawDeflate(sample.data, level));
    }
    streams.emplace_back("longest codes", longestCodesStream(false).stream);
    for (const auto& [name, stream] : streams) {
        for (const std::size_t window : {std::size_t{300}, std::size_t{1021}, std::size_t{40'000}}) {
            SCOPED_TRACE(testing::Message() << name << " window " << window);
            EXPECT_EQ(takenAtEveryFullWindow(stream, SIZE_MAX, window), takenAtEveryFullWindow(stream, 1, window));
        }
    }
}

// A decoder set back with resetInflater after another stream, finished or left half-way,
// decodes the next one exactly as a new decoder would: the earlier stream's window and
// tables are kept in memory but must not be reachable (a distance that reaches before
// the new stream's first byte is damage, not a copy of old output).
TEST(Inflate, AResetDecoderDecodesTheNextStreamAsANewOne) {
    const Bytes earlier = bm::testzip::rawDeflate(textLike(100'000, 11), 9);  // dynamic tables, a full window
    auto inflater = bm::makeInflater();
    Bytes buffer(1 << 17);
    for (const DamageCase& c : damageCases()) {
        for (const bool halfWay : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (halfWay ? " after half a stream" : " after a whole one"));
            bm::resetInflater(*inflater);
            const bm::InflateResult first = bm::inflate(*inflater, earlier.data(), earlier.size() / (halfWay ? 2 : 1),
                                                        !halfWay, buffer.data(), buffer.size());
            ASSERT_EQ(first.status, halfWay ? bm::InflateStatus::NeedsInput : bm::InflateStatus::StreamEnd);

            bm::resetInflater(*inflater);
            const bm::InflateResult r =
                bm::inflate(*inflater, c.stream.data(), c.stream.size(), true, buffer.data(), buffer.size());
            EXPECT_EQ(r.status, c.status);
            if (c.status == bm::InflateStatus::Corrupt) {
                EXPECT_EQ(r.corruptOffset, c.bytes);
            }
            if (c.status == bm::InflateStatus::StreamEnd) {
                EXPECT_EQ(r.consumed, c.bytes);
            }
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.produced)), c.output);
        }
    }
}

// A block whose longest code is shorter than the table's root fills only as much of the
// root as that code needs. After a stream whose tables filled whole roots, with other
// codes, a decoder set back must look up nothing of those: every skewed sample, with
// and without matches, decodes after such a stream as it does alone.
TEST(Inflate, ANarrowTableReadsNothingOfAnEarlierWideOne) {
    const Bytes earlier = bm::testzip::rawDeflate(textLike(100'000, 12), 9);
    auto inflater = bm::makeInflater();
    Bytes buffer(1 << 17);
    for (const Sample& sample : samples()) {
        if (sample.name.rfind("skewed", 0) != 0) continue;
        for (const int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}) {
            SCOPED_TRACE(testing::Message() << sample.name << " strategy " << strategy);
            bm::resetInflater(*inflater);
            ASSERT_EQ(bm::inflate(*inflater, earlier.data(), earlier.size(), true, buffer.data(), buffer.size()).status,
                      bm::InflateStatus::StreamEnd);
            const Bytes stream = bm::testzip::rawDeflate(sample.data, 6, strategy);
            bm::resetInflater(*inflater);
            const bm::InflateResult r =
                bm::inflate(*inflater, stream.data(), stream.size(), true, buffer.data(), buffer.size());
            EXPECT_EQ(r.status, bm::InflateStatus::StreamEnd);
            EXPECT_EQ(r.consumed, stream.size());
            EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.produced)) == sample.data);
        }
    }
}

}  // namespace
