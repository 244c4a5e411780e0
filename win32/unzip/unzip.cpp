// Unzip: the package reader, the extraction loop and the Windows target put together.
#include "win32/unzip/unzip.h"

#include "core/extract.h"
#include "win32/unzip/package_file.h"
#include "win32/unzip/target_fs.h"

namespace bm {

Error Unzip(const std::string& bundle, const std::string& instDir, const ProtectedFiles& protectedFiles) {
    PackageFile package;
    if (Error opened = openPackageFile(bundle, package)) return opened;
    return extractPackage(std::move(package), instDir, windowsTarget(protectedFiles));
}

}  // namespace bm
