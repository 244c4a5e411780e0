#pragma once
// The names under which the updater keeps its own running program file aside while a
// package replaces it, so that a later run finds and removes exactly those copies.

#include <cstdint>
#include <string>
#include <string_view>

namespace bm {

// "<program file name>.old-<unique, 16 hex digits>".
std::string leftOverCopyName(std::string_view programFileName, std::uint64_t unique);

// True for a name leftOverCopyName could have made for this program file name, in any
// letter case: the program's name, ".old-" and hex digits, nothing else.
bool isLeftOverCopyName(std::string_view programFileName, std::string_view candidate);

}  // namespace bm
