#include "core/install/file_name.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <iterator>

#include "core/text/utf.h"

namespace bm {
namespace {

struct CaseMapping {
    char32_t from;
    char32_t to;
};

constexpr CaseMapping kCaseClasses[] = {
#include "core/install/case_fold_table.inc"
};

constexpr bool sortedByCodePoint() {
    for (std::size_t i = 1; i < std::size(kCaseClasses); ++i) {
        if (kCaseClasses[i - 1].from >= kCaseClasses[i].from) return false;
    }
    return true;
}
static_assert(sortedByCodePoint(), "the case table is searched by halves");

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != lowerCase[i]) return false;
    }
    return true;
}

std::string_view withoutTrailingDotsAndBlanks(std::string_view text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

}  // namespace

char32_t foldCase(char32_t codePoint) {
    if (codePoint < 0x80) return static_cast<char32_t>(asciiLower(static_cast<char>(codePoint)));
    const auto* found = std::lower_bound(std::begin(kCaseClasses), std::end(kCaseClasses), codePoint,
                                         [](const CaseMapping& mapping, char32_t c) { return mapping.from < c; });
    return (found != std::end(kCaseClasses) && found->from == codePoint) ? found->to : codePoint;
}

std::string elementKey(std::string_view element) {
    const std::string_view name = withoutTrailingDotsAndBlanks(element.substr(0, element.find(':')));
    std::string key;
    key.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) appendUtf8(key, foldCase(nextCodePoint(name, at)));
    return key;
}

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = kEveryByte * 0x80;

// Up to 8 bytes of a text as one word, the rest zero.
std::uint64_t wordAt(std::string_view text, std::size_t at) {
    std::uint64_t word = 0;
    const std::size_t left = text.size() - at;
    if (left >= 8) {
        std::memcpy(&word, text.data() + at, 8);  // one load
        return word;
    }
    for (std::size_t i = 0; i < left; ++i) word |= std::uint64_t{static_cast<std::uint8_t>(text[at + i])} << (8 * i);
    return word;
}

// Whether a word of ASCII bytes holds a colon: a byte that is zero once XORed with ':'.
bool holdsColon(std::uint64_t word) {
    const std::uint64_t x = word ^ (kEveryByte * ':');
    return ((x - kEveryByte) & ~x & kHighBits) != 0;
}

// A word of ASCII bytes with 'A' to 'Z' made small, all eight at once: a byte gets its
// high bit from adding 0x3F when it is 'A' or above, and from adding 0x25 when it is past
// 'Z' (no sum carries into the next byte below 0x80), and the difference, moved down to
// 0x20, makes the letter small.
std::uint64_t asciiLowerWord(std::uint64_t word) {
    const std::uint64_t fromA = word + kEveryByte * (0x80 - 'A');
    const std::uint64_t pastZ = word + kEveryByte * (0x80 - 'Z' - 1);
    return word | ((fromA & ~pastZ & kHighBits) >> 2);
}

// The digest of key bytes, a word at a time; the length goes in last, so that trailing
// zero bytes of the last word tell no two keys apart.
struct WordDigest {
    std::uint64_t value = 0xCBF29CE484222325u;
    void add(std::uint64_t word) {
        value = (value ^ word) * 0x9E3779B97F4A7C15u;
        value ^= value >> 29;
    }
};

}  // namespace

std::uint64_t elementKeyDigest(std::string_view element) {
    // The usual name is ASCII without a colon: its key is the name trimmed and made small,
    // read here eight bytes at a time. Any other goes through elementKey, whose bytes are
    // digested the same way, so one key gives one digest however it was spelt.
    const std::string_view name = withoutTrailingDotsAndBlanks(element);
    WordDigest digest;
    for (std::size_t at = 0; at < name.size(); at += 8) {
        const std::uint64_t word = wordAt(name, at);
        if ((word & kHighBits) != 0 || holdsColon(word)) {
            const std::string key = elementKey(element);
            digest = WordDigest();
            for (std::size_t keyAt = 0; keyAt < key.size(); keyAt += 8) digest.add(wordAt(key, keyAt));
            digest.add(key.size());
            return digest.value;
        }
        digest.add(asciiLowerWord(word));
    }
    digest.add(name.size());
    return digest.value;
}

bool isDeviceName(std::string_view element) {
    // The system looks at the name up to its first dot or colon, blanks before that
    // dropped: "aux", "AUX .txt", "nul.tar.gz" and "com1:" all open a device.
    // Every device name starts with one of five letters, which rules out most names at
    // once; the others are read by hand (find_first_of would call memchr over the two
    // marks for every character).
    if (element.empty()) return false;
    switch (asciiLower(element[0])) {
    case 'a':
    case 'c':
    case 'l':
    case 'n':
    case 'p': break;
    default: return false;
    }
    std::size_t baseLength = 0;
    while (baseLength < element.size() && element[baseLength] != '.' && element[baseLength] != ':') ++baseLength;
    std::string_view base = element.substr(0, baseLength);
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kNames = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const std::string_view name : kNames) {
        if (equalsIgnoringAsciiCase(base, name)) return true;
    }
    // COM and LPT take one digit; ISO 8859-1's superscripts 1, 2 and 3 count as digits.
    if (base.size() < 4) return false;
    const std::string_view port = base.substr(0, 3);
    if (!equalsIgnoringAsciiCase(port, "com") && !equalsIgnoringAsciiCase(port, "lpt")) return false;
    const std::string_view digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
           digit == "\u00B3";
}

bool isDotsAndBlanks(std::string_view element) {
    return !element.empty() && element != "." && element != ".." && withoutTrailingDotsAndBlanks(element).empty();
}

}  // namespace bm
