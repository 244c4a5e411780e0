#pragma once
// The install model's texts of the failures the Windows target would meet, each with the
// cause a vendor needs and, where the system has one, its own words in brackets. Declared
// once, for the model and for the tests that expect them; each follows "open <path>: " or
// "symlink <text> <path>: ".

#include <string>
#include <string_view>

namespace bm {

// A name Windows does not take: a character it refuses, or a path longer than its calls
// take.
inline std::string refusedCharacter(char c) {
    return std::string("Windows does not accept the character ") + c + " in a file name";
}
inline constexpr char kControlCharacterRefused[] = "Windows does not accept control characters in a file name";
inline constexpr char kPathTooLong[] = "the path is longer than the 32,767 characters Windows accepts";

inline constexpr char kElementTooLong[] =
    "a name in the path is longer than the 255 characters NTFS keeps in one name (the file name is too long)";
inline constexpr char kThroughFile[] =
    "a name in the path is a file or a file link, not a folder (the system cannot find the path specified)";
inline constexpr char kFileFolderMissing[] = "the folder does not exist (the system cannot find the path specified)";
inline constexpr char kLinkFolderMissing[] =
    "the folder does not exist: a link entry gets no parent folders, an earlier entry must make them (the system "
    "cannot find the path specified)";
inline constexpr char kReadOnly[] =
    "the file is read-only, and Windows writes over no read-only file (access is denied)";
inline constexpr char kTooManyLinks[] =
    "the path leads through more than 63 links, and Windows follows no more (the name of the file cannot be resolved "
    "by the system)";

// A file written through a link whose end is a read-only file.
inline std::string readOnlyLinkEnd(std::string_view end) {
    return "the link leads to " + std::string(end) +
           ", a read-only file, and Windows writes over no read-only file (access is denied)";
}

// A link made where something of its name exists already.
inline constexpr char kFolderExists[] = "a folder of that name exists, and Windows makes no link over it";
inline constexpr char kFileExists[] = "a file of that name exists, and Windows makes no link over it";
inline constexpr char kLinkExists[] = "a link of that name exists, and Windows makes no link over it";

}  // namespace bm
