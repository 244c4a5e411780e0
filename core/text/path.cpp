#include "core/text/path.h"

namespace bm {
namespace {

bool isNetworkShare(std::string_view path) { return volumeNameLength(path) > 2; }

}  // namespace

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string withBackslashes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

void PathElements::Iterator::settle() {
    while (start_ < path_.size() && isPathSeparator(path_[start_])) ++start_;
    end_ = start_;
    while (end_ < path_.size() && !isPathSeparator(path_[end_])) ++end_;
}

bool startsWithDriveLetter(std::string_view path) {
    return path.size() >= 2 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
           path[1] == ':';
}

bool isAbsolutePath(std::string_view path) {
    const std::size_t volumeLength = volumeNameLength(path);
    if (volumeLength > 2) return true;
    return volumeLength == 2 && path.size() > 2 && isPathSeparator(path[2]);
}

std::size_t volumeNameLength(std::string_view path) {
    if (startsWithDriveLetter(path)) return 2;
    // A share: two separators, a server name, one separator, a share name; neither
    // name may begin with a separator or a dot. "\\a\b" is the shortest.
    if (path.size() < 5 || !isPathSeparator(path[0]) || !isPathSeparator(path[1]) || isPathSeparator(path[2]) ||
        path[2] == '.') {
        return 0;
    }
    for (std::size_t n = 3; n + 1 < path.size(); ++n) {
        if (!isPathSeparator(path[n])) continue;
        ++n;
        if (isPathSeparator(path[n]) || path[n] == '.') return 0;
        while (n < path.size() && !isPathSeparator(path[n])) ++n;
        return n;
    }
    return 0;
}

std::string cleanPath(std::string_view path) {
    const std::size_t volumeLength = volumeNameLength(path);
    std::string out = withBackslashes(path.substr(0, volumeLength));
    const std::string_view rest = path.substr(volumeLength);
    if (rest.empty() && volumeLength > 2) return out;  // a lone share stands by itself

    // The elements are written straight into the result and a ".." takes the last one
    // back off its end: each byte is appended and removed at most once, and nothing
    // is allocated beyond the result.
    const bool rooted = !rest.empty() && isPathSeparator(rest.front());
    if (rooted) out += '\\';
    out.reserve(out.size() + rest.size() + 1);
    const std::size_t elementsStart = out.size();
    std::size_t elements = 0;
    std::size_t leadingParents = 0;  // ".." elements that could not be resolved (relative paths only)
    for (const std::string_view element : PathElements(rest)) {
        if (element == ".") continue;
        if (element == "..") {
            if (elements > leadingParents) {
                // The last element holds no separator, so the one before it is the
                // last in the result, unless it was the only element.
                --elements;
                out.resize(elements == 0 ? elementsStart : out.rfind('\\'));
                continue;
            }
            if (rooted) continue;
            ++leadingParents;
        }
        if (elements > 0) out += '\\';
        out.append(element);
        ++elements;
    }
    if (!rooted && elements == 0) out += '.';
    return out;
}

std::string joinPath(std::string_view directory, std::string_view name) {
    if (directory.empty()) return cleanPath(name);
    if (directory.size() == 2 && startsWithDriveLetter(directory)) {
        // "C:" + "x" stays relative to that drive's current directory: "C:x".
        std::string joined(directory);
        joined.append(name);
        return cleanPath(joined);
    }
    std::string joined(directory);
    joined += '\\';
    joined.append(name);
    std::string cleaned = cleanPath(joined);
    const std::string cleanedDirectory = cleanPath(directory);
    if (isNetworkShare(cleaned) && !isNetworkShare(cleanedDirectory)) {
        // "\" joined with "server\share" must not become "\\server\share".
        std::string out = cleanedDirectory;
        if (out.empty() || out.back() != '\\') out += '\\';
        out += cleanPath(name);
        return out;
    }
    return cleaned;
}

std::string joinCleanedName(std::string_view cleanedDirectory, std::string_view cleanedName) {
    const std::size_t volumeLength = volumeNameLength(cleanedDirectory);
    if (cleanedName == ".") {
        // A lone share is cleaned without its root, which the join gives it.
        if (volumeLength > 2 && cleanedDirectory.size() == volumeLength) return std::string(cleanedDirectory) + '\\';
        return std::string(cleanedDirectory);
    }
    // "." (an empty directory's cleaning) and "C:." (a bare drive's) add nothing but
    // their volume.
    if (cleanedDirectory.substr(volumeLength) == ".") {
        std::string joined(cleanedDirectory.substr(0, volumeLength));
        joined.append(cleanedName);
        return joined;
    }
    std::string joined;
    joined.reserve(cleanedDirectory.size() + 1 + cleanedName.size());
    joined.append(cleanedDirectory);
    // A root ("\", "C:\") ends with its separator already; after a lone "\" the name
    // stays below it, as joinPath keeps it, and never starts a share.
    if (joined.back() != '\\') joined += '\\';
    joined.append(cleanedName);
    return joined;
}

namespace {

// Whether cleaning `directory` (the text between a path's volume and its last separator,
// that separator included) would only drop the separator at its end: every element is
// a name and every separator a single backslash. Extraction asks for the parent of
// paths it has cleaned itself, once for every file.
bool cleansToItselfLessSeparator(std::string_view directory) {
    if (directory.size() < 2 || directory.back() != '\\') return false;
    std::size_t at = directory.front() == '\\' ? 1 : 0;  // a rooted path's first separator
    while (at < directory.size()) {
        std::size_t end = at;
        while (directory[end] != '\\') {
            if (directory[end] == '/') return false;
            ++end;
        }
        const std::string_view element = directory.substr(at, end - at);
        if (element.empty() || element == "." || element == "..") return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

std::string parentPath(std::string_view path) {
    const std::size_t volumeLength = volumeNameLength(path);
    std::size_t last = path.size();
    while (last > volumeLength && !isPathSeparator(path[last - 1])) --last;
    const std::string_view volumeName = path.substr(0, volumeLength);
    const std::string_view directoryText = path.substr(volumeLength, last - volumeLength);
    if (volumeName.find('/') == std::string_view::npos && cleansToItselfLessSeparator(directoryText)) {
        return std::string(path.substr(0, last - 1));
    }
    const std::string directory = cleanPath(directoryText);
    std::string volume = withBackslashes(path.substr(0, volumeLength));  // not const: returned by move
    if (directory == "." && volumeLength > 2) return volume;
    return volume + directory;
}

std::string_view lastElement(std::string_view path) {
    const std::size_t volumeLength = volumeNameLength(path);
    std::size_t start = path.size();
    while (start > volumeLength && !isPathSeparator(path[start - 1])) --start;
    return path.substr(start);
}

bool escapesBase(std::string_view cleanedPath) {
    return cleanedPath == ".." ||
           (cleanedPath.size() > 2 && cleanedPath.substr(0, 2) == ".." && isPathSeparator(cleanedPath[2]));
}

namespace {

// An element in the middle of a path loses a single trailing period; "a.." keeps both.
std::string_view withoutSinglePeriod(std::string_view element) {
    if (element.size() >= 2 && element.back() == '.' && element[element.size() - 2] != '.') {
        element.remove_suffix(1);
    }
    return element;
}

// The last element loses every trailing period and blank.
std::string_view withoutTrailingPeriodsAndBlanks(std::string_view element) {
    while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
    return element;
}

bool isRelativeElement(std::string_view element) { return element == "." || element == ".."; }

// Appends the elements of `path` to `out`, each after a '\', trimmed as the system trims
// them. A path that ends in a separator has no last element to trim ("a \" names "a "
// itself); its separator is kept, except in the extended form, which drops it as it
// drops "." elements.
void appendTrimmedElements(std::string& out, std::string_view path, bool extendedForm) {
    const bool endsWithSeparator = !path.empty() && isPathSeparator(path.back());
    std::string_view pending;  // the element before the one at hand, so not the last one
    bool hasPending = false;
    for (const std::string_view element : PathElements(path)) {
        if (extendedForm && element == ".") continue;
        if (hasPending) {
            out += '\\';
            out.append(isRelativeElement(pending) ? pending : withoutSinglePeriod(pending));
        }
        pending = element;
        hasPending = true;
    }
    if (!hasPending) return;
    out += '\\';
    if (isRelativeElement(pending)) {
        out.append(pending);
    } else if (endsWithSeparator) {
        out.append(withoutSinglePeriod(pending));
        if (!extendedForm) out += '\\';
    } else {
        out.append(withoutTrailingPeriodsAndBlanks(pending));
    }
}

}  // namespace

std::string trimmedAsTheSystemReadsIt(std::string_view path) {
    const std::size_t volumeLength = volumeNameLength(path);
    std::string out = withBackslashes(path.substr(0, volumeLength));
    const std::string_view rest = path.substr(volumeLength);
    const bool rooted = !rest.empty() && isPathSeparator(rest.front());
    const std::size_t elementsStart = out.size();
    out.reserve(path.size() + 1);
    appendTrimmedElements(out, rest, false);
    // Every element was written after a separator; a relative rest starts with its first.
    if (!rooted && out.size() > elementsStart) out.erase(elementsStart, 1);
    return out;
}

std::string withTrailingPeriodsAndBlanksDropped(std::string_view cleanedPath) {
    // Most paths have no element that ends in a period or a blank: then nothing changes.
    bool trailing = false;
    for (std::size_t at = 0; at < cleanedPath.size() && !trailing; ++at) {
        trailing = (cleanedPath[at] == '.' || cleanedPath[at] == ' ') &&
                   (at + 1 == cleanedPath.size() || isPathSeparator(cleanedPath[at + 1]));
    }
    if (!trailing) return std::string(cleanedPath);
    const std::size_t volumeLength = volumeNameLength(cleanedPath);
    std::string out(cleanedPath.substr(0, volumeLength));
    out.reserve(cleanedPath.size());
    std::size_t at = volumeLength;
    while (at < cleanedPath.size()) {
        std::size_t end = at;
        while (end < cleanedPath.size() && !isPathSeparator(cleanedPath[end])) ++end;
        const std::string_view element = cleanedPath.substr(at, end - at);
        const std::string_view trimmed = withoutTrailingPeriodsAndBlanks(element);
        out.append(trimmed.empty() ? element : trimmed);
        if (end < cleanedPath.size()) out += cleanedPath[end++];
        at = end;
    }
    return out;
}

std::string extendedLengthForm(std::string_view path) {
    constexpr std::size_t kLongPathThreshold = 248;
    if (path.size() < kLongPathThreshold) return std::string(path);
    // Shares, device paths and paths already in the extended form are left alone;
    // "//server/share" would otherwise turn into a device name.
    if (isPathSeparator(path[0]) && isPathSeparator(path[1])) return std::string(path);
    if (!isAbsolutePath(path)) return std::string(path);
    for (const std::string_view element : PathElements(path)) {
        if (element == "..") return std::string(path);  // the extended form resolves no ".."
    }

    std::string out = "\\\\?";
    out.reserve(out.size() + path.size() + 1);
    appendTrimmedElements(out, path, true);
    if (out.size() == 6) out += '\\';  // "\\?\C:" names the drive's root only with a '\'
    return out;
}

}  // namespace bm
