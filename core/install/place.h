#pragma once
// Places below the install directory, known by a 64-bit digest of their path of element
// keys instead of by their text: a step down costs the length of its element and a place
// costs one word, however long the names are. Every spelling of one name (letter case,
// trailing dots and blanks, a stream) is one place. Two places whose digests met would
// be taken for one: what that could do is said where places are used.

#include <cstdint>
#include <string_view>

#include "core/install/file_name.h"

namespace bm {

using Place = std::uint64_t;

// A strong 64-bit mix (the finaliser of SplitMix64), so places spread evenly.
constexpr std::uint64_t mixPlace(std::uint64_t value) {
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
    return value ^ (value >> 31);
}

// The place of an element below a place, under the element's file-system key.
inline Place childPlace(Place parent, std::string_view element) {
    return mixPlace(parent ^ mixPlace(elementKeyDigest(element)));
}

}  // namespace bm
