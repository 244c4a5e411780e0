#pragma once
// The package reader's failures, as the update log shows them word for word. Declared
// once, for the reader and for the tests that expect them.

namespace bm {

inline constexpr char kNotZip[] = "zip: not a valid zip file";
inline constexpr char kUnexpectedEof[] = "unexpected EOF";
inline constexpr char kEof[] = "EOF";
inline constexpr char kUnsupportedMethod[] = "zip: unsupported compression algorithm";
inline constexpr char kChecksum[] = "zip: checksum error";

}  // namespace bm
