#pragma once
// Extraction of the update package over the install directory.

#include <string>

#include "core/error.h"
#include "win32/unzip/target_fs.h"

namespace bm {

// Extracts every entry of the package at `bundle` below `instDir` (created if
// missing), in directory order, stopping at the first failure, which is returned. The
// updater's own files among the targets are handled as ProtectedFiles describes, the
// package itself among them.
Error Unzip(const std::string& bundle, const std::string& instDir, const ProtectedFiles& protectedFiles = {});

}  // namespace bm
