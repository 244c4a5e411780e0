#pragma once
// The release tools' way to a package file: positional reads of the system's file, with
// the system's messages. On Windows the updater's own package file; elsewhere pread.

#include <string>

#include "core/error.h"
#include "core/zip/zip_reader.h"

namespace bm {

// Opens the package at `path` for reading. A directory reads as an empty file, which the
// reader refuses as no package. Failures read "open <path>: <system message>".
Error openPackageForTool(const std::string& path, PackageFile& package);

}  // namespace bm
