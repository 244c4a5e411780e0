#pragma once
// The package reader's messages, as the tests expect them word for word.

#include <string>

namespace bm::testzip {

inline const std::string kNotZip = "zip: not a valid zip file";
inline const std::string kUnexpectedEof = "unexpected EOF";
inline const std::string kEof = "EOF";
inline const std::string kUnsupported = "zip: unsupported compression algorithm";
inline const std::string kChecksum = "zip: checksum error";

}  // namespace bm::testzip
