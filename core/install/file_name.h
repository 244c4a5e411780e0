#pragma once
// How the target file system reads one element of a path. Many spellings reach the
// same file on Windows: letter case is ignored across Unicode, trailing dots and blanks
// are dropped, a colon starts a stream name, and some names open a device wherever
// they stand. Decisions about which files an entry reaches are made on these keys,
// never on the raw text.

#include <cstdint>
#include <string>
#include <string_view>

namespace bm {

// The representative of a code point's letter-case class: every code point that the
// file system compares as equal to another maps to the same one.
char32_t foldCase(char32_t codePoint);

// The key under which the file system finds an element: the text before a stream
// colon, trailing dots and blanks dropped, decoded as the system decodes it (each
// invalid UTF-8 byte is U+FFFD) and case-folded. "A. ", "a:stream" and "a" share a key.
std::string elementKey(std::string_view element);

// A 64-bit digest of elementKey(element)'s bytes, made without building the key for the
// usual name (ASCII, no colon): the install model takes one for every element of every
// path it is given. Elements with one key have one digest.
std::uint64_t elementKeyDigest(std::string_view element);

// True when the element opens a device instead of a file: CON, PRN, AUX, NUL,
// COM0-COM9, LPT0-LPT9 (also with the superscript digits 1, 2 and 3), CONIN$ and CONOUT$,
// in any letter case, also followed by blanks, an extension or a stream.
bool isDeviceName(std::string_view element);

// True for an element other than "." and ".." that is nothing but dots and blanks
// ("...", ". ", " "): with its trailing dots and blanks dropped it names no file of
// its own.
bool isDotsAndBlanks(std::string_view element);

}  // namespace bm
