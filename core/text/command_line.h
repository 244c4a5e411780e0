#pragma once
// A process command line by the standard Windows rules, both ways: arguments quoted
// into one line for a process to be started, and a line split into its arguments, so
// the program sees its arguments exactly as the starting process meant them, whatever
// characters they hold. The text is UTF-8: every character that matters to the rules is
// ASCII, so multi-byte characters pass through untouched. The splitting rules:
//
// - Blanks and tabs separate arguments; runs of them count as one.
// - The first argument is the program name: it runs to the next blank or tab, or, when it
//   begins with a double quote, to the next double quote. Backslashes are plain there.
// - In the other arguments, double quotes start and end quoted parts, in which blanks and
//   tabs are kept; a pair of double quotes inside a quoted part gives one double quote.
// - 2n backslashes before a double quote give n backslashes and the quote delimits;
//   2n+1 give n backslashes and a literal double quote. Other backslashes are plain.

#include <string>
#include <string_view>
#include <vector>

namespace bm {

// The arguments, the program name first. An empty command line gives no arguments.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// One argument quoted by the standard Windows rules: an argument with blanks or tabs
// is enclosed in double quotes; a double quote inside is escaped with a backslash, and
// the backslashes right before it, or right before the closing quote, are doubled;
// other backslashes stay single; an empty argument becomes "".
std::string quoteArgument(std::string_view argument);

// The arguments, each quoted where it needs to be, separated by single blanks.
std::string buildCommandLine(const std::vector<std::string>& arguments);

}  // namespace bm
