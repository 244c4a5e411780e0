#pragma once
// The delta package: NEW's entries that change the install the earlier packages leave,
// copied as they are into a package of their own, proven to install the same tree.
//
// The updater extracts over the install directory and deletes nothing, so a package of
// only the entries whose installation would change something is an ordinary package to
// it. NEW is replayed over the earlier packages in the install model, entry by entry: an
// entry goes in exactly when installing it at that point changes the model (a folder, a
// file or a link that is not there; a file whose bytes differ from those it holds, which
// are traced to the entry that wrote them and compared streamed after their sizes and
// CRC-32s). The chosen entries' local records are copied byte for byte, in NEW's order,
// with NEW's central directory records at their new offsets. Before the package is kept,
// the earlier packages and then the delta, read back from where it was written, are
// replayed into a model of their own, which must hold the same paths, kinds, link texts
// and file contents as the earlier packages and NEW.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/release/package_check.h"
#include "core/zip/zip_copy.h"

namespace bm {

struct DeltaSettings {
    std::vector<std::string> earlier;  // the install the delta meets, in order
    std::string package;               // NEW
};

// Where the delta is written: `path` is read back for the proof once `finish` returned.
struct DeltaOutput {
    std::string path;
    ByteSink write;
    std::function<Error()> finish;  // everything written is in the file
};

struct DeltaReport {
    // NEW's entries that would fail over the earlier packages (failures, as the checker
    // reports them); notes: the entries left out although NEW's would fail there (an
    // unchanged read-only file, the same link), what the earlier packages leave behind,
    // the earlier packages' own failing entries.
    std::vector<Finding> findings;
    std::size_t entries = 0;                 // NEW's
    std::size_t chosen = 0;                  // the delta's
    std::uint64_t bytes = 0;                 // NEW's entries' uncompressed bytes
    std::uint64_t chosenBytes = 0;           // the delta's
    std::uint64_t packageBytes = 0;          // NEW's file
    std::uint64_t deltaBytes = 0;            // the delta's file
    std::vector<std::size_t> chosenEntries;  // NEW's indices, in order
    // 0: the delta was written and proven; 1: no correct delta can be written (NEW
    // fails over the earlier packages, cannot be read, or the proof found a difference);
    // 2: an earlier package cannot be read. `verdict` is the last line.
    int status = 0;
    std::string verdict;
};

// Chooses, writes through `output` and proves the delta. On a status other than 0 the
// caller keeps nothing of what was written.
DeltaReport makeDelta(const DeltaSettings& settings, const PackageOpener& open, const DeltaOutput& output,
                      const ZipLimits& limits = {});

// The delta's report: every finding's lines, then the verdict; or the JSON document.
std::string deltaReportText(const DeltaReport& report);
std::string deltaReportJson(const DeltaReport& report, const DeltaSettings& settings, const std::string& deltaPath);

}  // namespace bm
