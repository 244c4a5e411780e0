#pragma once
// The extraction's refusals and failures, as the update log shows them word for word.
// Declared once, for the extraction, the Windows target, the install model and the tests
// that expect them. Names and paths are given as they are: whatever shows a message
// escapes them (printableText).

#include <cstdint>
#include <string>
#include <string_view>

namespace bm {

// "refusing to extract <what>: <name>", the form of every refusal.
inline std::string refusal(std::string_view what, std::string_view name) {
    std::string text = "refusing to extract ";
    text.append(what).append(": ").append(name);
    return text;
}

// An entry whose name or link text would leave the install directory.
inline std::string refusedOutsideInstallDirectory(std::string_view entryName) {
    return refusal("outside the install directory", entryName);
}

// An entry with an element of its name or link text that the system reads as a device,
// or that is dots and blanks only, which names no file of its own.
inline std::string refusedAsDevice(std::string_view entryName) {
    return refusal("a name the system reads as a device", entryName);
}
inline std::string refusedAsDotsAndBlanks(std::string_view entryName) {
    return refusal("a name of dots and blanks only", entryName);
}

// An entry whose name or link text holds a colon.
inline std::string refusedStreamInName(std::string_view entryName) {
    return refusal("a name with a colon, which Windows reads as a stream of a file", entryName);
}
inline std::string refusedStreamInLinkText(std::string_view entryName) {
    return refusal("a link text with a colon, which Windows reads as a stream of a file", entryName);
}

// A link entry whose text is declared longer than any link text is read.
inline std::string refusedLinkTextSize(std::uint64_t size, std::string_view entryName) {
    return refusal("a link text of " + std::to_string(size) + " bytes", entryName);
}

// An entry the Windows target would write over the updater's own files (the path it
// would write).
inline std::string refusedOverUpdateLog(std::string_view path) { return refusal("over the update log", path); }
inline std::string refusedOverUpdatePackage(std::string_view path) { return refusal("over the update package", path); }

// A machine short of memory, while an entry is extracted or the package is read.
inline std::string outOfMemoryExtracting(std::string_view entryName) {
    return "not enough memory to extract " + std::string(entryName);
}
inline constexpr char kOutOfMemoryReadingPackage[] = "not enough memory to read the package";

// What an open of a file over a folder fails with, after "open <path>: ".
inline constexpr char kIsDirectory[] = "is a directory";

}  // namespace bm
