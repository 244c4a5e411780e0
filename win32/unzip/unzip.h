#pragma once
// Extraction of the update package over the install directory.

#include <string>

#include "core/error.h"

namespace bm {

// Extracts every entry of the package at `bundle` below `instDir` (created if
// missing), in directory order, stopping at the first failure, which is returned.
Error Unzip(const std::string& bundle, const std::string& instDir);

}  // namespace bm
