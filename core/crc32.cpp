#include "core/crc32.h"

#include <array>
#include <cstring>

#include "core/cpu_features.h"
#include "core/stack_alignment.h"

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
//    that have it multiply a 32-byte register in the time of a 16-byte one;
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

__attribute__((target("pclmul,sse2"))) inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Moves a 128-bit lane forward by the distance the constant pair stands for and adds
// the next 16 bytes.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The constants that move a lane 128 bits forward: x^(128+32) and x^(128-32).
__attribute__((target("pclmul,sse2"))) inline __m128i foldBy128Constants() {
    return _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
}

// Folds one lane `x` (the data before `data`, the CRC so far in it) over the rest,
// `size` bytes (a multiple of 16), and reduces it to 32 bits.
__attribute__((target("pclmul,sse2"))) inline std::uint32_t finishFolding(__m128i x1, const std::uint8_t* data,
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

// `size` is a multiple of 16 and at least 64.
BM_REALIGN_STACK __attribute__((target("pclmul,sse2"))) std::uint32_t crcClmul(std::uint32_t crc,
                                                                               const std::uint8_t* data,
                                                                               std::size_t size) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);  // x^(4*128+32), x^(4*128-32)
    const __m128i k3k4 = foldBy128Constants();

    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    data += 64;
    size -= 64;
    while (size >= 64) {
        x1 = fold(x1, k1k2, load(data));
        x2 = fold(x2, k1k2, load(data + 16));
        x3 = fold(x3, k1k2, load(data + 32));
        x4 = fold(x4, k1k2, load(data + 48));
        data += 64;
        size -= 64;
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    return finishFolding(x1, data, size);
}

// The 32-byte path's instruction sets, named once for its three functions.
#define BM_CRC32_WIDE_TARGET "avx2,vpclmulqdq,pclmul,sse2"

__attribute__((target(BM_CRC32_WIDE_TARGET))) inline __m256i load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// fold() on both 128-bit lanes of a 32-byte register at once.
__attribute__((target(BM_CRC32_WIDE_TARGET))) inline __m256i fold32(__m256i x, __m256i k, __m256i next) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}

// `size` is a multiple of 16 and at least 256. The four registers hold 128 consecutive
// bytes, so each moves 1,024 bits forward a step; then each is moved 256 bits into the
// next, and the lower lane 128 bits into the upper. Few enough values for the registers
// of either target: nothing 32 bytes wide is kept on the stack (which 64-bit Windows
// would not align for it).
BM_REALIGN_STACK __attribute__((target(BM_CRC32_WIDE_TARGET))) std::uint32_t crcWideClmul(std::uint32_t crc,
                                                                                          const std::uint8_t* data,
                                                                                          std::size_t size) {
    // x^(1024+32), x^(1024-32) and x^(256+32), x^(256-32), in both lanes
    const __m256i k1024 = _mm256_set_epi64x(0x014a7fe880, 0x01e88ef372, 0x014a7fe880, 0x01e88ef372);
    const __m256i k256 = _mm256_set_epi64x(0x015a546366, 0x00f1da05aa, 0x015a546366, 0x00f1da05aa);
    const __m128i k3k4 = foldBy128Constants();

    __m256i y1 = _mm256_xor_si256(load32(data), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m256i y2 = load32(data + 32);
    __m256i y3 = load32(data + 64);
    __m256i y4 = load32(data + 96);
    data += 128;
    size -= 128;
    while (size >= 128) {
        y1 = fold32(y1, k1024, load32(data));
        y2 = fold32(y2, k1024, load32(data + 32));
        y3 = fold32(y3, k1024, load32(data + 64));
        y4 = fold32(y4, k1024, load32(data + 96));
        data += 128;
        size -= 128;
    }
    y1 = fold32(y1, k256, y2);
    y1 = fold32(y1, k256, y3);
    y1 = fold32(y1, k256, y4);
    const __m128i x1 = fold(_mm256_castsi256_si128(y1), k3k4, _mm256_extracti128_si256(y1, 1));
    return finishFolding(x1, data, size);
}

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
