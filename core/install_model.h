#pragma once
// A model of an install directory as Windows keeps it, for the package checker. The
// checker replays a package through the updater's own extraction loop over a target
// that writes nothing and keeps this model instead: what is at each path (a folder, a
// file, a read-only file, a link) as the Windows target would leave it. So the checker
// sees an entry fail where the updater on a user's machine would stop: a folder over a
// file, a file over a folder, a link over anything that exists or in a folder no entry
// made, a write over a read-only file, a name Windows does not take. Earlier packages
// replayed into the same model first give the install an update meets.
//
// Where Windows would report a system error, the model fails in the Windows target's
// shape ("open <path>: <text>", "symlink <text> <path>: <text>") with a fixed text that
// says why: Linux has no system text for these, and the vendor who reads it needs the
// cause more than the system's wording.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/extract.h"
#include "core/path.h"

namespace bm {

// The longest name of one element, in UTF-16 units, that NTFS keeps.
inline constexpr std::size_t kMaxElementLength = 255;

// What is at one path of the install directory. Links keep whether they were made as
// directory links: Windows walks through one as through a folder and opens none as a file.
enum class PathKind : std::uint8_t { Absent, Directory, File, ReadOnlyFile, FileLink, DirectoryLink };

// The paths of the model, each known by a 64-bit digest of its elements' file-system
// keys (elementKey: letter case, trailing dots and blanks, as NTFS compares names), not
// by its text: a path costs one word however long its name, and finding one costs the
// length of its text. Two paths whose digests met would only make the checker judge one
// by the other; no package text is chosen to meet a digest of 61 bits by chance.
//
// An open-addressing table of words (the digest's upper 61 bits and the kind in the low
// 3), half to three quarters full: 20,000 files cost about 256 KiB.
class PathTable {
public:
    PathKind find(std::uint64_t place) const;
    // Sets the kind at a place; Absent marks a path that is gone (a removed file).
    void set(std::uint64_t place, PathKind kind);
    std::size_t size() const { return used_; }

private:
    void grow();

    std::vector<std::uint64_t> slots_;  // 0: free
    std::size_t used_ = 0;
};

struct InstallModel {
    PathTable paths;
    // The last folder the target was asked to create and found made, and its place. The
    // extraction asks for a file's folder right before it opens the file, so the open
    // reads only the file's own name; and the files of one folder often come one after
    // another.
    std::string lastDirectory;
    std::uint64_t lastDirectoryPlace = 0;
    // Folders found lately, by a hash of their text: files of many folders come in any
    // order, and a folder found here is not read element by element again. Direct-mapped
    // and of fixed size, so it costs the same few tens of kilobytes whatever the package.
    struct KnownFolder {
        std::string path;
        std::uint64_t place = 0;
    };
    std::array<KnownFolder, 1024> knownFolders;
    // The file open now (one at a time) and what was at its place before, to put back
    // when its entry fails.
    std::uint64_t openPlace = 0;
    PathKind openBefore = PathKind::Absent;
};

// What the model holds at a path, following no link.
PathKind pathKind(const InstallModel& model, std::string_view path);

// A target that writes nothing and keeps `model` as the Windows target would leave the
// disk; the model must outlive the target. A file whose entry fails after its open is
// taken out again, leaving what was there before: the checker, going on past the entry,
// judges the next ones as if it had not been written.
TargetFileSystem modelTarget(InstallModel& model);

// The model's target over an empty install directory of its own: one package checked on
// a fresh install.
TargetFileSystem targetThatWritesNothing();

}  // namespace bm
