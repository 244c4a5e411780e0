// Unzip: the package reader, the extraction loop and the Windows target put together.
#include "win32/unzip/unzip.h"

#include "core/install/extract.h"
#include "win32/unzip/package_file.h"
#include "win32/unzip/target_fs.h"

namespace bm {

Error Unzip(const std::string& bundle, const std::string& instDir, const ProtectedFiles& protectedFiles) {
    PackageFile package;
    ProtectedFiles protectedHere = protectedFiles;
    // The package is known by the file this open reached, so no entry can write over it
    // while it is read.
    if (Error opened = openPackageFile(bundle, package, protectedHere.updatePackage)) return opened;
    return extractPackage(std::move(package), instDir, windowsTarget(std::move(protectedHere)));
}

}  // namespace bm
