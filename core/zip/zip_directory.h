#pragma once
// The package reader's directory: the end record (and the ZIP64 one), the central
// headers and each entry's local header, read when the archive is opened. The reader's
// own; core/zip/ alone includes it.

#include <vector>

#include "core/error.h"
#include "core/zip/zip_reader.h"

namespace bm {

// Finds the end record, then reads every central header into `entries`, in directory
// order. With `evidence`, also the bytes after the end record's comment and the names
// of Unicode Path extra fields.
Error readDirectory(const PackageFile& file, std::vector<ZipEntry>& entries, ArchiveEvidence* evidence);

// Reads every entry's local header for the start of its data, then refuses data that
// overlap. The headers are read in the order of their offsets, and one read takes a
// header together with those that follow it within a read window, up to the last of
// them: the package is read about once over at most (the gaps between headers that lie
// close together), and the data of a large entry are skipped. With `evidence`, also the
// bytes before the first header and the names the local headers give otherwise.
Error readLocalHeaders(const PackageFile& file, std::vector<ZipEntry>& entries, ArchiveEvidence* evidence);

}  // namespace bm
