// Extraction benchmark (not a test): extracts a package into a directory the way Unzip
// does, several times, and prints files per second, MB per second and peak memory.
//
//   extract_bench.exe PACKAGE INSTALL_DIR [RUNS]
//
// The first run creates the files, later runs overwrite them, as an update does.

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/install/extract.h"
#include "win32/system/wide_path.h"
#include "win32/unzip/package_file.h"
#include "win32/unzip/target_fs.h"

// Times opening plus extraction with a monotonic clock, pass after pass into the same directory,
// and ends with exit code 1 at the first error. Each pass opens the package anew, because the file
// object is moved into extractPackage. The median line combines the sorted times with the entry
// and byte counts of the last pass.
int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || argc > 4) {
        (void)std::fprintf(stderr, "usage: extract_bench PACKAGE INSTALL_DIR [RUNS]\n");
        return 2;
    }
    const std::string package = bm::fromWide(argv[1]);
    const std::string installDir = bm::fromWide(argv[2]);
    // Text that _wtoi reads as 0, or a negative number, becomes 1, so the median below has at
    // least one time to pick.
    const int runs = argc == 4 ? std::max(1, _wtoi(argv[3])) : 3;

    std::vector<double> seconds;
    bm::ExtractStats stats;
    bm::ExtractObserver observer;
    observer.stats = &stats;
    for (int run = 0; run < runs; ++run) {
        // The observer keeps pointing at this object, so it is cleared in place and no counts
        // carry over from the run before.
        stats = {};
        const auto start = std::chrono::steady_clock::now();
        bm::PackageFile file;
        bm::Error result = bm::openPackageFile(package, file);
        if (!result) result = bm::extractPackage(std::move(file), installDir, bm::windowsTarget(), observer);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result) {
            std::printf("failed: %s\n", result.message.c_str());
            return 1;
        }
        seconds.push_back(elapsed);
        std::printf("run %d: %zu entries, %.1f MB in %.3f s: %.0f files/s, %.1f MB/s\n", run + 1, stats.entries,
                    static_cast<double>(stats.bytesWritten) / 1e6, elapsed,
                    static_cast<double>(stats.entries) / elapsed,
                    static_cast<double>(stats.bytesWritten) / 1e6 / elapsed);
    }
    std::sort(seconds.begin(), seconds.end());
    // An even number of runs gives the upper of the two middle times: 4 runs take index 2, the
    // third fastest.
    const double median = seconds[seconds.size() / 2];
    std::printf("median: %.3f s, %.0f files/s, %.1f MB/s\n", median, static_cast<double>(stats.entries) / median,
                static_cast<double>(stats.bytesWritten) / 1e6 / median);

    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // These peaks cover the process since its start, so they belong to all runs together.
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        std::printf("peak working set: %.1f MB, peak private bytes: %.1f MB\n",
                    static_cast<double>(counters.PeakWorkingSetSize) / 1e6,
                    static_cast<double>(counters.PeakPagefileUsage) / 1e6);
    }
    return 0;
}
