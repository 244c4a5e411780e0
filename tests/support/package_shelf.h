#pragma once
// Packages held in memory by name, opened the way the release tools open files: for the
// tests and fuzz targets of the package checker and the delta tool. A name not on the
// shelf fails to open as a missing file does. Copies of a shelf share its packages, so a
// delta written to one is there for the opener of another.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/release/delta.h"
#include "core/release/package_check.h"

namespace bm::testzip {

class PackageShelf {
public:
    void put(const std::string& name, std::vector<std::uint8_t> bytes) { (*packages_)[name] = std::move(bytes); }

    PackageOpener opener() const {
        return [packages = packages_](const std::string& path, PackageFile& package) {
            const auto found = packages->find(path);
            if (found == packages->end()) return fileError("open", path, "No such file or directory");
            package = memoryPackageFile(path, found->second);
            return Error();
        };
    }

    // A delta tool's output that collects what is written in `written` and puts it on
    // the shelf under `name` when it is finished, after `finishing` (a test's damage,
    // say) has had its way with the bytes.
    DeltaOutput output(const std::string& name, std::vector<std::uint8_t>& written,
                       const std::function<void(std::vector<std::uint8_t>&)>& finishing = {}) const {
        DeltaOutput out;
        out.path = name;
        out.write = [&written](std::span<const std::uint8_t> bytes) {
            written.insert(written.end(), bytes.begin(), bytes.end());
            return Error();
        };
        out.finish = [packages = packages_, name, &written, finishing] {
            if (finishing) finishing(written);
            (*packages)[name] = written;
            return Error();
        };
        return out;
    }

private:
    std::shared_ptr<std::map<std::string, std::vector<std::uint8_t>>> packages_ =
        std::make_shared<std::map<std::string, std::vector<std::uint8_t>>>();
};

}  // namespace bm::testzip
