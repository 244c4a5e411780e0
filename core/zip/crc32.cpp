#include "core/zip/crc32.h"

#include <array>
#include <cstring>

#include "core/zip/cpu_features.h"
#include "core/zip/stack_alignment.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define BM_CRC32_CLMUL 1
#include <immintrin.h>
#endif

// Three ways, same result:
//  - carry-less multiplication folding (x86 with PCLMULQDQ, checked at run time): four
//    16-byte lanes are folded forward 64 bytes at a time, then into one lane, then
//    reduced to 32 bits (Barrett reduction); the constants are powers of x modulo the
//    polynomial, in the bit-reflected domain;
//  - the same with 32-byte registers (AVX2 and VPCLMULQDQ, checked at run time, with
//    the system saving those registers): eight lanes folded 128 bytes at a time, then
//    into one lane, which the first way's tail and reduction finish. The processors
//    that have it multiply a 32-byte register in the time of a 16-byte one. Both
//    widths are one body (core/zip/crc32/fold.h) over their registers' operations;
//  - slice-by-8 everywhere else and for the tails: eight 256-entry tables built at
//    compile time; table k gives the CRC of a byte followed by k zero bytes, so eight
//    bytes are folded in with eight independent lookups.

namespace bm {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr SliceTables makeTables() {
    SliceTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    return t;
}

constexpr SliceTables kTables = makeTables();

inline std::uint32_t loadLittleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The register form: preset and final inversion are done by the caller.
std::uint32_t crcSliceBy8(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    while (size >= 8) {
        const std::uint32_t low = loadLittleEndian32(data) ^ crc;
        const std::uint32_t high = loadLittleEndian32(data + 4);
        crc = kTables[7][low & 0xff] ^ kTables[6][(low >> 8) & 0xff] ^ kTables[5][(low >> 16) & 0xff] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xff] ^ kTables[2][(high >> 8) & 0xff] ^
              kTables[1][(high >> 16) & 0xff] ^ kTables[0][high >> 24];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *data++) & 0xff];
    return crc;
}

#ifdef BM_CRC32_CLMUL

// The instruction sets of the 16-byte path and of the 32-byte one, each named once for
// its functions.
#define BM_CRC32_NARROW_TARGET "pclmul,sse2"
#define BM_CRC32_WIDE_TARGET "avx2,vpclmulqdq,pclmul,sse2"

__attribute__((target(BM_CRC32_NARROW_TARGET))) inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Moves a 128-bit lane forward by the distance the constant pair stands for and adds
// the next 16 bytes.
__attribute__((target(BM_CRC32_NARROW_TARGET))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The constants that move a lane 128 bits forward: x^(128+32) and x^(128-32).
__attribute__((target(BM_CRC32_NARROW_TARGET))) inline __m128i foldBy128Constants() {
    return _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
}

// Folds one lane `x` (the data before `data`, the CRC so far in it) over the rest,
// `size` bytes (a multiple of 16), and reduces it to 32 bits.
__attribute__((target(BM_CRC32_NARROW_TARGET))) inline std::uint32_t finishFolding(__m128i x1, const std::uint8_t* data,
                                                                                   std::size_t size) {
    const __m128i k3k4 = foldBy128Constants();
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);               // x^64
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);  // mu and P(x)
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    while (size >= 16) {
        x1 = fold(x1, k3k4, load(data));
        data += 16;
        size -= 16;
    }

    // 128 bits to 64.
    __m128i x2r = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2r);

    // Barrett reduction to 32 bits.
    x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(x1, 0x55)));
}

// The operations of one register width that the folding body (core/zip/crc32/fold.h) is
// written in: 16-byte registers, one lane each.
struct NarrowLanes {
    using Register = __m128i;
    // x^(4*128+32), x^(4*128-32): four registers forward.
    __attribute__((target(BM_CRC32_NARROW_TARGET))) static Register fourRegistersConstants() {
        return _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    }
    __attribute__((target(BM_CRC32_NARROW_TARGET))) static Register oneRegisterConstants() {
        return foldBy128Constants();
    }
    __attribute__((target(BM_CRC32_NARROW_TARGET))) static Register load(const std::uint8_t* p) { return bm::load(p); }
    __attribute__((target(BM_CRC32_NARROW_TARGET))) static Register withCrc(Register x, std::uint32_t crc) {
        return _mm_xor_si128(x, _mm_cvtsi32_si128(static_cast<int>(crc)));
    }
    __attribute__((target(BM_CRC32_NARROW_TARGET))) static Register fold(Register x, Register k, Register next) {
        return bm::fold(x, k, next);
    }
    __attribute__((target(BM_CRC32_NARROW_TARGET))) static __m128i oneLane(Register x) { return x; }
};

// The same on 32-byte registers, two lanes each, which fold() moves at once. Few enough
// values for the registers of either target: nothing 32 bytes wide is kept on the stack
// (which 64-bit Windows would not align for it).
struct WideLanes {
    using Register = __m256i;
    // x^(1024+32), x^(1024-32), in both lanes: four registers forward.
    __attribute__((target(BM_CRC32_WIDE_TARGET))) static Register fourRegistersConstants() {
        return _mm256_set_epi64x(0x014a7fe880, 0x01e88ef372, 0x014a7fe880, 0x01e88ef372);
    }
    // x^(256+32), x^(256-32), in both lanes.
    __attribute__((target(BM_CRC32_WIDE_TARGET))) static Register oneRegisterConstants() {
        return _mm256_set_epi64x(0x015a546366, 0x00f1da05aa, 0x015a546366, 0x00f1da05aa);
    }
    __attribute__((target(BM_CRC32_WIDE_TARGET))) static Register load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    __attribute__((target(BM_CRC32_WIDE_TARGET))) static Register withCrc(Register x, std::uint32_t crc) {
        return _mm256_xor_si256(x, _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    }
    __attribute__((target(BM_CRC32_WIDE_TARGET))) static Register fold(Register x, Register k, Register next) {
        return _mm256_xor_si256(
            _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
    }
    // The lower lane moved 128 bits into the upper.
    __attribute__((target(BM_CRC32_WIDE_TARGET))) static __m128i oneLane(Register x) {
        return bm::fold(_mm256_castsi256_si128(x), foldBy128Constants(), _mm256_extracti128_si256(x, 1));
    }
};

// The folding body, once for each width: crcClmul on 16-byte registers (`size` a
// multiple of 16, at least 64), crcWideClmul on 32-byte ones (at least 256).
#define BM_CRC32_FOLD_FUNCTION crcClmul
#define BM_CRC32_FOLD_TARGET BM_CRC32_NARROW_TARGET
#define BM_CRC32_FOLD_LANES NarrowLanes
#include "core/zip/crc32/fold.h"

#define BM_CRC32_FOLD_FUNCTION crcWideClmul
#define BM_CRC32_FOLD_TARGET BM_CRC32_WIDE_TARGET
#define BM_CRC32_FOLD_LANES WideLanes
#include "core/zip/crc32/fold.h"

#endif

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return crc;
    std::uint32_t reg = ~crc;
#ifdef BM_CRC32_CLMUL
    const CpuFeatures& cpu = cpuFeatures();
    if (cpu.clmul && size >= 64) {
        const std::size_t bulk = size & ~std::size_t{15};
        reg = cpu.wideClmul && bulk >= 256 ? crcWideClmul(reg, data, bulk) : crcClmul(reg, data, bulk);
        data += bulk;
        size -= bulk;
    }
#endif
    return ~crcSliceBy8(reg, data, size);
}

}  // namespace bm
