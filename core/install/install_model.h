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
#include <unordered_map>
#include <vector>

#include "core/install/extract.h"
#include "core/text/path.h"

namespace bm {

// The longest name of one element, in UTF-16 units, that NTFS keeps.
inline constexpr std::size_t kMaxElementLength = 255;

// What is at one path of the install directory. Links keep whether they were made as
// directory links: Windows walks through one as through a folder and opens none as a file.
enum class PathKind : std::uint8_t { Absent, Directory, File, ReadOnlyFile, FileLink, DirectoryLink };

// Which entry of which replayed package last made or wrote a path: for a file, the entry
// whose bytes it holds now (also when they were written through a link to it); for a
// folder or a link, the entry that made it or last wrote through it. Packages count from
// 1 in the order they are replayed; 0 is nobody (the install directory, a folder made as
// a file's parent).
struct Writer {
    std::uint32_t package = 0;
    std::uint32_t entry = 0;  // index in the package's directory order
    bool operator==(const Writer&) const = default;
};

struct PathRecord {
    PathKind kind = PathKind::Absent;
    Writer writer;
};

// The paths of the model, each known by a 64-bit digest of its elements' file-system
// keys (elementKey: letter case, trailing dots and blanks, as NTFS compares names), not
// by its text: a path costs two words however long its name, and finding one costs the
// length of its text. Two paths whose digests met would only make the checker judge one
// by the other; no package text is chosen to meet a digest of 61 bits by chance.
//
// An open-addressing table of slots (the digest's upper 61 bits with the kind in the low
// 3, and the writer), half to three quarters full: 20,000 files cost about 512 KiB.
class PathTable {
public:
    PathKind find(std::uint64_t place) const { return record(place).kind; }
    PathRecord record(std::uint64_t place) const;
    // Sets what is at a place; Absent marks a path that is gone (a removed file).
    void set(std::uint64_t place, PathKind kind, Writer writer = {});
    std::size_t size() const { return used_; }
    // How many times a set changed what is at a place (its kind), writers aside: the
    // delta tool tells by it whether an entry changed the install.
    std::uint64_t kindChanges() const { return kindChanges_; }
    // Makes room for `paths` places in all, so that a table filled to about that many
    // does not grow on the way (a growing table holds its old slots and its new ones at
    // once).
    void reserve(std::size_t paths);
    // Every place the table holds (its key: the digest's upper 61 bits), Absent ones
    // included, in no particular order.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const Slot& slot : slots_) {
            if (slot.key != 0)
                visit(slot.key & ~std::uint64_t{7}, PathRecord{static_cast<PathKind>(slot.key & 7), slot.writer});
        }
    }

private:
    struct Slot {
        std::uint64_t key = 0;  // 0: free
        Writer writer;
    };
    void grow();
    void rehash(std::size_t slots);  // a power of two

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::uint64_t kindChanges_ = 0;
};

// The longest chain of links Windows follows to open one path: 63 reparse points.
inline constexpr std::size_t kMaxLinksFollowed = 63;

struct InstallModel {
    PathTable paths;
    // The entry the target's calls are for, set by the caller before each entry.
    Writer writing;
    // Each link's text (backslashes only), by its place: a file written over a file link
    // is judged where the link leads, as Windows writes it there.
    std::unordered_map<std::uint64_t, std::string> linkTexts;
    // Files one package wrote twice, under any spelling of one name: the later entry's
    // file is the one installed.
    struct Rewrite {
        Writer later;
        Writer earlier;
    };
    std::vector<Rewrite> rewrites;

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
    // The file open now (one at a time): its place and what was there before, to put
    // back when its entry fails; the same for the file at the end of a link it was opened
    // through; and whether its open recorded a rewrite.
    std::uint64_t openPlace = 0;
    PathRecord openBefore;
    std::uint64_t openEndPlace = 0;  // 0: not opened through a link
    PathRecord openEndBefore;
    bool openRewrote = false;
};

// What the model holds at a path, following no link.
PathKind pathKind(const InstallModel& model, std::string_view path);
PathRecord pathRecord(const InstallModel& model, std::string_view path);

// Where a path leads once the file links at its end are followed, as Windows follows them
// to open it as a file: a link's text is read from the link's folder. `end` is the path
// reached and `record` what the model holds there; `links` counts the links followed. A
// chain longer than kMaxLinksFollowed (a loop, say) stops there with `tooManyLinks` set.
struct LinkEnd {
    std::string end;
    std::uint64_t place = 0;  // the end's
    PathRecord record;
    std::size_t links = 0;
    bool tooManyLinks = false;
};
LinkEnd followFileLinks(const InstallModel& model, std::string_view path);

// The text of the link at a path; empty where the model holds no link there.
std::string linkText(const InstallModel& model, std::string_view path);

// Records `writer` as the last to have written what is at the path, its kind kept: an
// entry that would install exactly what is there already (the delta tool's entries left
// out) holds it as much as the one that wrote it.
void markWrittenBy(InstallModel& model, std::string_view path, Writer writer);

// What the model holds at a path, following no link.
PathKind pathKind(const InstallModel& model, std::string_view path);

// A target that writes nothing and keeps `model` as the Windows target would leave the
// disk; the model must outlive the target. A file whose entry fails after its open is
// taken out again, leaving what was there before: the checker, going on past the entry,
// judges the next ones as if it had not been written.
TargetFileSystem modelTarget(InstallModel& model);

// The extraction's start handler that tells the model, entry by entry, which entry of
// `package` the target's calls that follow are for.
EntryStartHandler recordWriters(InstallModel& model, std::uint32_t package);

// The model's target over an empty install directory of its own: one package checked on
// a fresh install.
TargetFileSystem targetThatWritesNothing();

}  // namespace bm
