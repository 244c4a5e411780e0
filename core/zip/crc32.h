#pragma once
// CRC-32 of the ZIP format: reflected polynomial 0xEDB88320, preset to all ones,
// inverted at the end.

#include <cstddef>
#include <cstdint>

namespace bm {

// Continues a CRC over more data: crc32Update(0, a) then crc32Update(that, b)
// equals the CRC of a followed by b. The CRC of nothing is 0.
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace bm
