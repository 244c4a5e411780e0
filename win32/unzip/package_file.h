#pragma once
// The update package as a file on disk, read with positional reads.

#include <optional>
#include <string>

#include "core/error.h"
#include "core/zip/zip_reader.h"
#include "win32/system/file_identity.h"

namespace bm {

// Opens the package at `path` (UTF-8) for reading: shared for reading and writing with
// other openers, not inherited by child processes. Failures read "open <path>: <system
// message>"; the reads of the opened file fail with "read <path>: <system message>" and
// its close with "close <path>: <system message>".
//
// A path that names a directory opens as an empty file: a directory holds no end
// record, so the reader refuses it as "zip: not a valid zip file".
Error openPackageFile(const std::string& path, PackageFile& file);

// The same, also giving the identity of the file opened, read from its handle once: the
// update knows the package it reads, whatever spelling an entry reaches it by. Nothing
// for a directory, or where the system cannot tell it.
Error openPackageFile(const std::string& path, PackageFile& file, std::optional<FileIdentity>& identity);

}  // namespace bm
