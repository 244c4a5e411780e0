#include "core/program/left_over_copy.h"

#include "core/install/file_name.h"

namespace bm {

namespace {

constexpr std::string_view kMarker = ".old-";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string leftOverCopyName(std::string_view programFileName, std::uint64_t unique) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name(programFileName);
    name += kMarker;
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(unique >> shift) & 0xF];
    return name;
}

bool isLeftOverCopyName(std::string_view programFileName, std::string_view candidate) {
    const std::size_t marker = candidate.rfind(kMarker);
    if (marker == std::string_view::npos || programFileName.empty()) return false;
    const std::string_view digits = candidate.substr(marker + kMarker.size());
    if (digits.empty()) return false;
    for (const char c : digits) {
        if (!isHexDigit(c)) return false;
    }
    // The name must be this program's own, not merely end like it: "x.exe.old-1" is
    // no copy of "bm_updater.exe". Letter case as the file system reads it.
    const std::string_view name = candidate.substr(0, marker);
    return name.find_first_of(":\\/") == std::string_view::npos && elementKey(name) == elementKey(programFileName);
}

}  // namespace bm
