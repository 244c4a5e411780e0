// A heap block of exactly the size asked for, shared by the decoder's tests and its fuzz
// target: AddressSanitizer reports a read or write even one byte past (or before) it,
// which a vector's spare capacity or a larger stack buffer would hide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace bm::test {

struct ExactBlock {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;

    explicit ExactBlock(std::size_t n) : bytes(new std::uint8_t[n]), size(n) {}
    ExactBlock(const std::uint8_t* from, std::size_t n) : bytes(new std::uint8_t[n]), size(n) {
        if (n != 0) std::memcpy(bytes.get(), from, n);
    }
    std::uint8_t* data() const { return bytes.get(); }
};

}  // namespace bm::test
