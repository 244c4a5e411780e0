#include "core/install/install_model.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "core/install/extract_messages.h"
#include "core/install/file_name.h"
#include "core/install/install_model_messages.h"
#include "core/text/path.h"
#include "core/install/place.h"
#include "core/text/utf.h"

namespace bm {

namespace {

// The install directory's own place (the model holds paths relative to where the
// package is extracted, volume names left out); every other place is derived from it.
constexpr Place kRoot = 0x243F6A8885A308D3u;

constexpr std::uint64_t kKindBits = 7;

std::uint64_t slotKey(Place place) {
    const std::uint64_t key = place & ~kKindBits;
    return key != 0 ? key : kKindBits + 1;  // 0 marks a free slot
}

// Where a key's search starts in a table of mask + 1 slots (its bits above the kind's).
std::size_t homeSlot(std::uint64_t key, std::size_t mask) { return static_cast<std::size_t>(key >> 3) & mask; }

bool isFolder(PathKind kind) { return kind == PathKind::Directory || kind == PathKind::DirectoryLink; }
bool isFile(PathKind kind) { return kind == PathKind::File || kind == PathKind::ReadOnlyFile; }

// A UTF-8 sequence never gives more UTF-16 units than it has bytes, so a short element
// is not decoded at all.
bool elementTooLong(std::string_view element) {
    return element.size() > kMaxElementLength && utf16Length(element) > kMaxElementLength;
}

// Why Windows would refuse a name at this path, or nothing: a character it does not take
// in a name (< > : " | ? * and the controls 1 to 31; a NUL is refused before any target
// sees it), or more UTF-16 units than its calls take.
std::string windowsRefusal(std::string_view path) {
    // Looked up per byte: every path of a package passes here.
    static constexpr auto kRefused = [] {
        std::array<bool, 256> refused{};
        for (int c = 0; c < 0x20; ++c) refused[c] = true;
        for (const char c : std::string_view("<>:\"|?*")) refused[static_cast<unsigned char>(c)] = true;
        return refused;
    }();
    std::string_view names = path;
    if (startsWithDriveLetter(names)) names.remove_prefix(2);  // the install directory's drive
    for (const char c : names) {
        if (!kRefused[static_cast<unsigned char>(c)]) continue;
        if (static_cast<unsigned char>(c) < 0x20) return kControlCharacterRefused;
        return refusedCharacter(c);
    }
    if (path.size() > kMaxWindowsPathLength && utf16Length(path) > kMaxWindowsPathLength) {
        return kPathTooLong;
    }
    return {};
}

const char* existingText(PathKind kind) {
    switch (kind) {
    case PathKind::Directory: return kFolderExists;
    case PathKind::File:
    case PathKind::ReadOnlyFile: return kFileExists;
    case PathKind::FileLink:
    case PathKind::DirectoryLink: return kLinkExists;
    case PathKind::Absent: break;
    }
    return "";
}

// A path read element by element from the model's root: its place and its parent's.
struct Located {
    Place parent = kRoot;
    Place place = kRoot;
    std::size_t depth = 0;
    bool elementTooLong = false;
};

// The elements of a path after its volume name, without "." elements. Paths from the
// extraction are cleaned; only a relative install directory can start with "..", which
// is then a name like any other: everything the model holds lies below it.
template <typename Visit>
void forEachElement(std::string_view path, Visit visit) {
    for (const std::string_view element : PathElements(path.substr(volumeNameLength(path)))) {
        if (element != ".") visit(element);
    }
}

// One pass over the text, elements found by hand: every file's path passes here.
Located locate(std::string_view path) {
    Located located;
    const std::string_view names = path.substr(volumeNameLength(path));
    for (std::size_t at = 0; at < names.size();) {
        std::size_t end = at;
        while (end < names.size() && names[end] != '\\' && names[end] != '/') ++end;
        const std::string_view element = names.substr(at, end - at);
        at = end + 1;
        if (element.empty() || element == ".") continue;
        located.parent = located.place;
        located.place = childPlace(located.place, element);
        ++located.depth;
        located.elementTooLong = located.elementTooLong || elementTooLong(element);
    }
    return located;
}

// Why a path's parent is no folder, read along the path: the kind of the first element
// on the way that is not a folder (Absent for one that does not exist).
PathKind firstNonFolderAbove(const InstallModel& model, std::string_view path) {
    const std::string parent = parentPath(path);
    Place place = kRoot;
    PathKind found = PathKind::Directory;
    forEachElement(parent, [&](std::string_view element) {
        if (!isFolder(found)) return;
        place = childPlace(place, element);
        found = model.paths.find(place);
    });
    return found;
}

// The failure of a file or link whose parent is no folder, or none.
const char* parentRefusal(const InstallModel& model, std::string_view path, const Located& located,
                          const char* folderMissing) {
    // The root, where the extraction starts, is a folder.
    if (located.depth < 2 || isFolder(model.paths.find(located.parent))) return nullptr;
    return firstNonFolderAbove(model, path) == PathKind::Absent ? folderMissing : kThroughFile;
}

// Creates the folder and its missing parents as CreateDirectoryW and the Windows
// target's chain do: a path longer than the system takes makes nothing; otherwise the
// levels are made in order up to one Windows would not make (a name it does not take,
// one longer than NTFS keeps) or one that is a file, where it stops unreported.
void createDirectories(InstallModel& model, const std::string& path) {
    if (path == model.lastDirectory) return;
    // A folder stays a folder (nothing removes one, nothing else is made at its place),
    // so one found once is found again by its text.
    InstallModel::KnownFolder& known =
        model.knownFolders[std::hash<std::string_view>{}(path) % model.knownFolders.size()];
    const auto remember = [&model, &known, &path](Place place) {
        model.lastDirectory = path;
        model.lastDirectoryPlace = place;
        known.path = path;
        known.place = place;
    };
    if (known.path == path) {
        remember(known.place);
        return;
    }
    // A folder's parents are folders (nothing is made below anything else): a folder that
    // exists needs one look.
    if (const Located located = locate(path); isFolder(model.paths.find(located.place))) {
        remember(located.place);
        return;
    }
    if (path.size() > kMaxWindowsPathLength && utf16Length(path) > kMaxWindowsPathLength) return;
    Place place = kRoot;
    bool made = true;
    forEachElement(path, [&](std::string_view element) {
        if (!made) return;
        place = childPlace(place, element);
        const PathKind kind = model.paths.find(place);
        if (isFolder(kind)) return;
        if (kind != PathKind::Absent || !windowsRefusal(element).empty() || elementTooLong(element)) {
            made = false;
            return;
        }
        model.paths.set(place, PathKind::Directory, model.writing);
    });
    if (made) remember(place);
}

// The place of a path in the last folder made, read from its last element alone; false
// for any other path. Every element of that folder was judged when it was made.
bool inLastDirectory(const InstallModel& model, std::string_view path, Located& located) {
    const std::string_view folder = model.lastDirectory;
    if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        !isPathSeparator(path[folder.size()])) {
        return false;
    }
    const std::string_view name = path.substr(folder.size() + 1);
    for (const char c : name) {
        if (c == '\\' || c == '/') return false;
    }
    if (name == "." || name == "..") return false;
    located.parent = model.lastDirectoryPlace;
    located.place = childPlace(located.parent, name);
    located.depth = 2;  // below a folder: the open does not look at the parent again
    located.elementTooLong = elementTooLong(name);
    return true;
}

// Where a file link at `linkPath` leads: its text read from the link's folder, cleaned
// as the system cleans it.
std::string linkDestination(std::string_view linkPath, std::string_view text) {
    std::string destination = parentPath(linkPath);
    destination.append("\\").append(text);
    return cleanPath(destination);
}

Error openFile(InstallModel& model, const std::string& path, bool ownerWrite, OutputFile& file) {
    if (const std::string refusal = windowsRefusal(path); !refusal.empty()) return fileError("open", path, refusal);
    Located located;
    const bool inLast = inLastDirectory(model, path, located);
    if (!inLast) located = locate(path);
    if (located.elementTooLong) return fileError("open", path, kElementTooLong);
    if (!inLast) {
        if (const char* refusal = parentRefusal(model, path, located, kFileFolderMissing)) {
            return fileError("open", path, refusal);
        }
    }
    const PathRecord before = model.paths.record(located.place);
    // Windows opens a folder, or a link to one, as no file; the extraction reports that
    // as "is a directory" when it sees a folder there.
    if (isFolder(before.kind)) return fileError("open", path, kIsDirectory);
    if (before.kind == PathKind::ReadOnlyFile) return fileError("open", path, kReadOnly);
    // A file link is followed to where it leads, as Windows writes there: the file at its
    // end is judged, and takes the bytes. An end the model does not hold (nothing there)
    // is left as it is.
    model.openEndPlace = 0;
    if (before.kind == PathKind::FileLink) {
        const LinkEnd end = followFileLinks(model, path);
        if (end.tooManyLinks) return fileError("open", path, kTooManyLinks);
        if (isFolder(end.record.kind)) return fileError("open", path, kIsDirectory);
        if (end.record.kind == PathKind::ReadOnlyFile) return fileError("open", path, readOnlyLinkEnd(end.end));
        if (end.record.kind == PathKind::File) {
            model.openEndPlace = end.place;
            model.openEndBefore = end.record;
            model.paths.set(model.openEndPlace, PathKind::File, model.writing);
        }
    }
    // A file that was there keeps its attributes (a read-only entry over a writable file
    // leaves it writable); only a new file takes the entry's attribute.
    const PathKind kind = before.kind != PathKind::Absent ? before.kind
                          : ownerWrite                    ? PathKind::File
                                                          : PathKind::ReadOnlyFile;
    model.openRewrote = isFile(before.kind) && before.writer.package == model.writing.package &&
                        before.writer.package != 0 && !(before.writer == model.writing);
    if (model.openRewrote) model.rewrites.push_back({model.writing, before.writer});
    model.paths.set(located.place, kind, model.writing);
    model.openPlace = located.place;
    model.openBefore = before;
    // Nothing but the model captured, so no function here allocates.
    file.write = [](std::span<const std::uint8_t>) { return Error(); };
    file.close = [] { return Error(); };
    file.remove = [&model] {
        model.paths.set(model.openPlace, model.openBefore.kind, model.openBefore.writer);
        if (model.openEndPlace != 0) {
            model.paths.set(model.openEndPlace, model.openEndBefore.kind, model.openEndBefore.writer);
        }
        if (model.openRewrote) model.rewrites.pop_back();
        model.openRewrote = false;
    };
    return {};
}

Error createLink(InstallModel& model, const std::string& text, const std::string& path, bool directoryLink) {
    const auto refused = [&](std::string_view why) {
        return Error("symlink " + text + " " + path + ": " + std::string(why));
    };
    if (const std::string refusal = windowsRefusal(path); !refusal.empty()) return refused(refusal);
    const Located located = locate(path);
    if (located.elementTooLong) return refused(kElementTooLong);
    if (const char* refusal = parentRefusal(model, path, located, kLinkFolderMissing)) return refused(refusal);
    if (const PathKind existing = model.paths.find(located.place); existing != PathKind::Absent) {
        return refused(existingText(existing));
    }
    model.paths.set(located.place, directoryLink ? PathKind::DirectoryLink : PathKind::FileLink, model.writing);
    model.linkTexts[located.place] = text;
    return {};
}

// Whether a path names a folder, links followed as far as the model knows them: a
// directory link counts, as the system walks into it. ".." is resolved on the text, as
// the system resolves it in an ordinary path before it looks anything up.
bool isDirectory(const InstallModel& model, const std::string& path) {
    Place place = kRoot;
    bool folder = true;
    forEachElement(cleanPath(path), [&](std::string_view element) {
        if (!folder) return;
        place = childPlace(place, element);
        folder = isFolder(model.paths.find(place));
    });
    return folder;
}

}  // namespace

PathRecord PathTable::record(std::uint64_t place) const {
    if (slots_.empty()) return {};
    const std::uint64_t key = slotKey(place);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = homeSlot(key, mask);; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.key == 0) return {};
        if ((slot.key & ~kKindBits) == key) return {static_cast<PathKind>(slot.key & kKindBits), slot.writer};
    }
}

void PathTable::set(std::uint64_t place, PathKind kind, Writer writer) {
    // Three quarters full at most, so a search ends soon at a free slot.
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint64_t key = slotKey(place);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = homeSlot(key, mask);; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.key == 0) ++used_;
        if (slot.key == 0 || (slot.key & ~kKindBits) == key) {
            const PathKind before = slot.key == 0 ? PathKind::Absent : static_cast<PathKind>(slot.key & kKindBits);
            if (before != kind) ++kindChanges_;
            slot.key = key | static_cast<std::uint64_t>(kind);
            slot.writer = writer;
            return;
        }
    }
}

void PathTable::reserve(std::size_t paths) {
    std::size_t slots = slots_.empty() ? 1024 : slots_.size();
    while (paths * 4 > slots * 3) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
}

void PathTable::grow() { rehash(slots_.empty() ? 1024 : slots_.size() * 2); }

void PathTable::rehash(std::size_t slots) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots));
    used_ = 0;
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.key == 0) continue;
        std::size_t at = homeSlot(slot.key, mask);
        while (slots_[at].key != 0) at = (at + 1) & mask;
        slots_[at] = slot;
        ++used_;
    }
}

PathKind pathKind(const InstallModel& model, std::string_view path) { return pathRecord(model, path).kind; }

PathRecord pathRecord(const InstallModel& model, std::string_view path) {
    return model.paths.record(locate(cleanPath(path)).place);
}

std::string linkText(const InstallModel& model, std::string_view path) {
    const auto found = model.linkTexts.find(locate(cleanPath(path)).place);
    return found == model.linkTexts.end() ? std::string() : found->second;
}

void markWrittenBy(InstallModel& model, std::string_view path, Writer writer) {
    const std::uint64_t place = locate(cleanPath(path)).place;
    const PathRecord record = model.paths.record(place);
    if (record.kind != PathKind::Absent) model.paths.set(place, record.kind, writer);
}

LinkEnd followFileLinks(const InstallModel& model, std::string_view path) {
    LinkEnd end;
    end.end = cleanPath(path);
    end.place = locate(end.end).place;
    end.record = model.paths.record(end.place);
    while (end.record.kind == PathKind::FileLink) {
        const auto text = model.linkTexts.find(end.place);
        if (text == model.linkTexts.end()) break;  // made by no package: where it leads is not known
        if (end.links == kMaxLinksFollowed) {
            end.tooManyLinks = true;
            break;
        }
        ++end.links;
        end.end = linkDestination(end.end, text->second);
        end.place = locate(end.end).place;
        end.record = model.paths.record(end.place);
    }
    return end;
}

namespace {

// The target's functions over a model held by `model`: a pointer to one the caller
// keeps, or a shared owner that every copy of the target keeps alive.
template <typename Holder>
TargetFileSystem targetOver(Holder model) {
    TargetFileSystem target;
    target.createDirectories = [model](const std::string& path) { createDirectories(*model, path); };
    target.openFile = [model](const std::string& path, bool ownerWrite, OutputFile& file) {
        return openFile(*model, path, ownerWrite, file);
    };
    target.createLink = [model](const std::string& text, const std::string& path, bool directoryLink) {
        return createLink(*model, text, path, directoryLink);
    };
    target.isDirectory = [model](const std::string& path) { return isDirectory(*model, path); };
    // No short names: the model has none to give, and the extraction then reads every
    // name as it is written.
    return target;
}

}  // namespace

TargetFileSystem modelTarget(InstallModel& model) { return targetOver(&model); }

EntryStartHandler recordWriters(InstallModel& model, std::uint32_t package) {
    return [&model, package](std::size_t index, const ZipEntry&, const std::string&, const std::string&) {
        model.writing = {package, static_cast<std::uint32_t>(index)};
    };
}

TargetFileSystem targetThatWritesNothing() { return targetOver(std::make_shared<InstallModel>()); }

}  // namespace bm
