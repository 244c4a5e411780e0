#include "core/zip/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

std::uint32_t zlibCrc(const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

TEST(Crc32, KnownValues) {
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(bm::crc32Update(0, check, sizeof check), 0xCBF43926u);  // the standard check value
    EXPECT_EQ(bm::crc32Update(0, nullptr, 0), 0u);
    EXPECT_EQ(bm::crc32Update(0x12345678u, nullptr, 0), 0x12345678u);
}

// Every length from 0 to 300 at every alignment from 0 to 15, and a few big ones: the
// vector paths, their tails and the byte loop all meet here.
TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> buffer(1 << 20);
    for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
    for (std::size_t align = 0; align < 16; ++align)
        for (std::size_t size = 0; size <= 300; ++size)
            ASSERT_EQ(bm::crc32Update(0, buffer.data() + align, size), zlibCrc(buffer.data() + align, size))
                << "align " << align << " size " << size;
    for (std::size_t size : {4095u, 4096u, 65'537u, 1u << 20}) {
        const std::size_t align = size % 7;
        const std::size_t n = std::min(size, buffer.size() - align);
        EXPECT_EQ(bm::crc32Update(0, buffer.data() + align, n), zlibCrc(buffer.data() + align, n)) << size;
    }
}

TEST(Crc32, ContinuesAcrossPiecesOfAnySize) {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> data(100'000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::uint32_t whole = zlibCrc(data.data(), data.size());
    for (std::size_t piece : {1u, 3u, 15u, 16u, 63u, 64u, 100u, 4097u}) {
        std::uint32_t crc = 0;
        for (std::size_t pos = 0; pos < data.size(); pos += piece)
            crc = bm::crc32Update(crc, data.data() + pos, std::min(piece, data.size() - pos));
        EXPECT_EQ(crc, whole) << "piece " << piece;
    }
}

}  // namespace
