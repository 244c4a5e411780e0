#pragma once
// Windows path text, joined and cleaned on the text alone: nothing here looks at a disk.
// One rule serves the log's path, the executable path and every extraction target.

#include <cstddef>
#include <string>
#include <string_view>

namespace bm {

// The longest path, in UTF-16 units, that the system's file calls take on Windows (its
// native paths count their length in 16 bits of bytes).
inline constexpr std::size_t kMaxWindowsPathLength = 32767;

// '/' and '\' both separate path elements.
bool isPathSeparator(char c);

// The text with every '/' turned into '\'.
std::string withBackslashes(std::string_view text);

// The elements of a path between its separators, in order, empty ones skipped ("." and
// ".." are elements like any other): "a//b\\c/" walks "a", "b", "c".
class PathElements {
public:
    explicit PathElements(std::string_view path) : path_(path) {}

    class Iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        Iterator(std::string_view path, std::size_t at) : path_(path), start_(at) { settle(); }
        std::string_view operator*() const { return path_.substr(start_, end_ - start_); }
        Iterator& operator++() {
            start_ = end_;
            settle();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return start_ == other.start_; }

    private:
        // Moves past separators to the next element and finds its end.
        void settle();

        std::string_view path_;
        std::size_t start_ = 0;
        std::size_t end_ = 0;
    };

    Iterator begin() const { return Iterator(path_, 0); }
    Iterator end() const { return Iterator(path_, path_.size()); }

private:
    std::string_view path_;
};

// An ASCII letter and a colon at the start: "C:x", "C:\x", "C:".
bool startsWithDriveLetter(std::string_view path);

// A path that names the same place whatever the current directory and drive are: a
// drive letter followed by a separator, or a network share.
bool isAbsolutePath(std::string_view path);

// Length of the leading volume name: "C:" (2), a network share "\\server\share"
// (up to the separator after the share name), or 0.
std::size_t volumeNameLength(std::string_view path);

// Cleans a path: volume copied, '/' and '\' both separators, empty and '.' elements
// dropped, '..' resolved on the text, '.' for nothing left, backslashes only.
std::string cleanPath(std::string_view path);

// Joins a directory and a name and cleans the result. An empty directory gives the
// name alone; a bare "C:" is followed directly by the name; a join never turns a
// local directory into a network path.
std::string joinPath(std::string_view directory, std::string_view name);

// The same text as joinPath(directory, name) for a directory cleaned once beforehand and
// a name cleaned, relative and not climbing out of its base, without cleaning either
// again: an extraction joins every entry's name to one install directory.
std::string joinCleanedName(std::string_view cleanedDirectory, std::string_view cleanedName);

// Everything before the last separator of a cleaned path, cleaned, volume kept.
std::string parentPath(std::string_view path);

// What parentPath leaves out: the part after the volume and the last separator, empty
// when the path ends in a separator or is a volume alone.
std::string_view lastElement(std::string_view path);

// True when a cleaned relative path climbs out of its base: it is ".." or starts with "..\".
bool escapesBase(std::string_view cleanedPath);

}  // namespace bm

namespace bm {

// The elements of a path trimmed as the system trims an ordinary path before it looks
// anything up: an element other than the last that ends in a single period (not two)
// loses it ("a.\b" is "a\b", "a..\b" stays), and the last element loses all its
// trailing periods and blanks ("readme.txt. " is "readme.txt"; one of dots and blanks
// only goes and leaves its directory's separator). Blanks before a separator stay, so
// a path that ends in a separator keeps its last element's blanks. The volume name is
// kept, separators become '\', "." and ".." elements stay as they are.
std::string trimmedAsTheSystemReadsIt(std::string_view path);

// The form in which a path is handed to the system. An absolute path of 248 bytes or
// more (the longest directory name CreateDirectoryW takes without it) that does not
// start with two separators and holds no ".." element becomes "\\?\" plus its
// elements ("." elements and repeated separators dropped, '/' read as '\', a '\'
// after a bare drive), trimmed as trimmedAsTheSystemReadsIt trims them: the system
// reads the extended form literally, and a name must not depend on the length of the
// directory it is written to. Any other path is returned as it is, for the system to
// trim.
std::string extendedLengthForm(std::string_view path);

// A cleaned path with every element's trailing periods and blanks dropped, as the
// extraction writes an entry's name: the file system finds "a.. " and "a" as one name,
// and the system keeps the trailing characters of an element in the middle of a path
// ("a..\b") or of any element of the extended form, which would leave a directory
// named literally "a.. " that Explorer cannot remove. An element that would be left
// empty ("." and "..", or one of dots and blanks only) is kept as it is, for the
// checks that refuse it. The volume name and the separators are kept.
std::string withTrailingPeriodsAndBlanksDropped(std::string_view cleanedPath);

}  // namespace bm
