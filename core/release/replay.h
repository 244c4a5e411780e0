#pragma once
// What the package checker and the delta tool share: packages opened for the replay,
// earlier packages replayed into the install model, the findings they both make, and the
// way their reports write numbers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/install/install_model.h"
#include "core/release/package_check.h"
#include "core/zip/zip_reader.h"

namespace bm {

Finding entryFinding(FindingKind kind, const char* check, std::size_t index, const ZipArchive& archive,
                     std::string message);
Finding packageFinding(FindingKind kind, const char* check, std::string message);

// Opens a package of the replay (the evidence gathered when asked); a failure to open
// or read it is the error.
Error openForReplay(const PackageOpener& open, const std::string& path, ZipArchive& archive,
                    ArchiveEvidence* evidence = nullptr);

// Room in the model for what a package makes: a path for each entry, and an eighth more
// for the folders that only the entries' names make. A later version mostly writes the
// earlier one's paths again, so room is made for the larger of the two; a package that
// adds more grows the table as it goes.
void makeRoom(InstallModel& model, const ZipArchive& archive);

// Replays an earlier package, the `package`th, opened as `archive` from `path`, into the
// model through `target`. Its entries' failures are notes, since they are not the checked
// package's: what could be written stays in the model. The package's own failure (one
// that is no entry's) is the error. The archive stays open when asked.
Error replayEarlier(ZipArchive& archive, const std::string& path, std::uint32_t package, InstallModel& model,
                    const TargetFileSystem& target, const std::string& installDir, bool keepOpen,
                    std::vector<Finding>& findings);

// The names of some entries of the `package`th earlier package, in the order asked.
using EntryNames =
    std::function<std::vector<std::string>(std::uint32_t package, const std::vector<std::uint32_t>& entries)>;

// The note on the files and links that the earlier packages (numbered from 1 to
// `earlierCount` in the model) made and the last one replayed did not write: an update
// deletes nothing, so they stay on users' machines. Nothing when there are none. The
// first kListedNames are named.
void noteLeftBehind(const InstallModel& model, std::uint32_t earlierCount, const EntryNames& names,
                    std::vector<Finding>& findings);

// 1,234,567.
std::string withThousands(std::uint64_t value);

}  // namespace bm
