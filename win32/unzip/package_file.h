#pragma once
// The update package as a file on disk, read with positional reads.

#include <string>

#include "core/error.h"
#include "core/zip_reader.h"

namespace bm {

// Opens the package at `path` (UTF-8) for reading: shared for reading and writing with
// other openers, not inherited by child processes. Failures read "open <path>: <system
// message>"; the reads of the opened file fail with "read <path>: <system message>" and
// its close with "close <path>: <system message>".
//
// A path that names a directory opens as an empty file: a directory holds no end
// record, so the reader refuses it as "zip: not a valid zip file".
Error openPackageFile(const std::string& path, PackageFile& file);

}  // namespace bm
