#pragma once
// Creating a run of missing directories in time linear in the length of the path.
//
// CreateDirectoryW takes a whole path, and the system reads every element of it on each
// call; creating the missing levels one full path at a time is quadratic in the depth,
// which a package name of 30,000 characters (15,000 levels) turns into minutes. Here the
// path is converted to the system's native form once, the deepest existing directory is
// found with a few opens, and each missing level is created relative to its parent's
// open handle: one short name per call.

#include <string>

namespace bm {

// Creates every missing directory of `path`, a path in the form systemPath gives (the
// same text a CreateDirectoryW call receives), up to and including its last element.
// True when all of them exist afterwards as directories (an existing directory counts).
// False as soon as one cannot be opened or created: something else of that name, no
// access, a path the system cannot resolve. Nothing is undone; whatever a later open
// below it does then fails by itself.
bool createDirectoryChain(const std::wstring& path);

}  // namespace bm
