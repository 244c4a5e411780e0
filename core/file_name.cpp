/*
 * Turns one path element into a key under which names differing in ASCII or table-mapped case,
 * trailing dots and blanks, or anything from the first colon on compare equal, and recognises
 * elements that name a device or consist of dots and blanks. elementKey and elementKeyDigest cut,
 * trim and fold in the same way, one building the string and the other hashing those bytes, so a
 * change to either must be made in both.
 */
#include "core/file_name.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "core/utf.h"

namespace bm {
namespace {

struct CaseMapping {
    char32_t from;
    char32_t to;
};

constexpr CaseMapping kCaseClasses[] = {
#include "core/case_fold_table.inc"
};

constexpr bool sortedByCodePoint() {
    for (std::size_t i = 1; i < std::size(kCaseClasses); ++i) {
        // Equal neighbours fail too, so a code point has at most one mapping.
        if (kCaseClasses[i - 1].from >= kCaseClasses[i].from) return false;
    }
    return true;
}
static_assert(sortedByCodePoint(), "the case table is searched by halves");

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded; an upper-case letter in `lowerCase` would never match.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != lowerCase[i]) return false;
    }
    return true;
}

// Strips any mix of the two, so "a. ." gives "a" and ".." gives an empty view.
std::string_view withoutTrailingDotsAndBlanks(std::string_view text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

}  // namespace

char32_t foldCase(char32_t codePoint) {
    if (codePoint < 0x80) return static_cast<char32_t>(asciiLower(static_cast<char>(codePoint)));
    const auto* found = std::lower_bound(std::begin(kCaseClasses), std::end(kCaseClasses), codePoint,
                                         [](const CaseMapping& mapping, char32_t c) { return mapping.from < c; });
    // The search gives the first entry not below the code point, which may be a different one or
    // the end; unmapped code points stay as they are.
    return (found != std::end(kCaseClasses) && found->from == codePoint) ? found->to : codePoint;
}

// "Read.Me. .:x" is cut to "Read.Me. .", trimmed to "Read.Me" and folded to "read.me". Without a
// colon, find gives npos and substr keeps the whole element.
std::string elementKey(std::string_view element) {
    const std::string_view name = withoutTrailingDotsAndBlanks(element.substr(0, element.find(':')));
    std::string key;
    key.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) appendUtf8(key, foldCase(nextCodePoint(name, at)));
    return key;
}

std::uint64_t elementKeyDigest(std::string_view element) {
    const std::string_view name = withoutTrailingDotsAndBlanks(element.substr(0, element.find(':')));
    std::uint64_t digest = 0xCBF29CE484222325u;
    // The cast keeps a signed char from sign-extending and flipping the digest's upper bits.
    const auto add = [&digest](char byte) { digest = (digest ^ static_cast<std::uint8_t>(byte)) * 0x100000001B3u; };
    std::string encoded;  // one code point's UTF-8: within the small-string buffer, never allocated
    for (std::size_t at = 0; at < name.size();) {
        const char c = name[at];
        if (static_cast<unsigned char>(c) < 0x80) {  // ASCII, the usual name, without a look-up
            add(asciiLower(c));
            ++at;
            continue;
        }
        encoded.clear();
        appendUtf8(encoded, foldCase(nextCodePoint(name, at)));
        for (const char byte : encoded) add(byte);
    }
    return digest;
}

bool isDeviceName(std::string_view element) {
    // The system looks at the name up to its first dot or colon, blanks before that
    // dropped: "aux", "AUX .txt", "nul.tar.gz" and "com1:" all open a device.
    std::string_view base = element.substr(0, element.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kNames = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const std::string_view name : kNames) {
        if (equalsIgnoringAsciiCase(base, name)) return true;
    }
    // COM and LPT take one digit; ISO 8859-1's superscripts 1, 2 and 3 count as digits.
    if (base.size() < 4) return false;
    const std::string_view port = base.substr(0, 3);
    if (!equalsIgnoringAsciiCase(port, "com") && !equalsIgnoringAsciiCase(port, "lpt")) return false;
    // Compared whole because a superscript takes two bytes in UTF-8; "com10" leaves "10" and is no
    // device.
    const std::string_view digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
           digit == "\u00B3";
}

// True for "..." or " ", but not for an empty element, "." or "..".
bool isDotsAndBlanks(std::string_view element) {
    return !element.empty() && element != "." && element != ".." && withoutTrailingDotsAndBlanks(element).empty();
}

}  // namespace bm
