#pragma once
// Writes a package of some entries of an open archive, copied as they are: each entry's
// local header, name, extra field, compressed data and data descriptor byte for byte, in
// the order given, then a central directory of the archive's own records with their
// local header offsets changed, and the end records. ZIP64 fields and records are written
// wherever an offset or the count needs them, and kept where the archive's records have
// them already. No byte is recompressed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/error.h"
#include "core/zip/zip_reader.h"

namespace bm {

// The largest values the plain records hold; from them on ZIP64 records and fields take
// over. Tests lower them to write ZIP64 packages of a few bytes.
struct ZipLimits {
    std::uint64_t offset = 0xFFFFFFFFu;  // an offset or size of 0xFFFFFFFF is ZIP64's mark
    std::uint64_t count = 0xFFFF;
};

using ByteSink = std::function<Error(std::span<const std::uint8_t> bytes)>;

// Copies `chosen` (indices of `archive`'s entries, whose file must be open) through
// `write`; `written` is the package's size. A failure of a read, or a record that cannot
// take the field it needs, is the result.
Error copyEntries(const ZipArchive& archive, std::span<const std::size_t> chosen, const ByteSink& write,
                  const ZipLimits& limits, std::uint64_t& written);

}  // namespace bm
