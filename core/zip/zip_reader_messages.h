#pragma once
// The package reader's failures, as the update log shows them word for word. Declared
// once, for the reader and for the tests that expect them.

#include <cstdint>
#include <string>

namespace bm {

inline constexpr char kNotZip[] = "zip: not a valid zip file";
inline constexpr char kUnexpectedEof[] = "unexpected EOF";
inline constexpr char kEof[] = "EOF";
inline constexpr char kUnsupportedMethod[] = "zip: unsupported compression algorithm";
inline constexpr char kChecksum[] = "zip: checksum error";
inline constexpr char kNoSuchEntry[] = "zip: no such entry";

// A deflate stream that breaks the format, with the count of its compressed bytes taken
// when the damage was found.
inline std::string corruptInputBefore(std::uint64_t offset) {
    return "flate: corrupt input before offset " + std::to_string(offset);
}

}  // namespace bm
