// What the fuzz targets share: a failed property stops the run where a fuzzer sees it,
// and the comparison of two outputs over what both delivered.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bm::fuzz {

// Aborts, which the fuzzer reports as a crash with the input that caused it.
inline void check(bool condition) {
    if (!condition) std::abort();
}

// The same, saying first which property failed and on what.
[[noreturn]] inline void fail(const char* what, const std::string& detail) {
    (void)std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// Whether the shorter of the two is where the longer starts.
inline bool samePrefix(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

}  // namespace bm::fuzz
