/*
 * Splits a command line into arguments and builds one from them. The splitter reads the program
 * name in a loop of its own, where backslashes are plain, then the other arguments with a quoted
 * flag for each and backslashes taken in whole runs. buildCommandLine passes its arguments through
 * quoteArgument, whose doubling of backslashes matches the halving in the splitter's second loop.
 */
#include "core/text/command_line.h"

namespace bm {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    const std::size_t end = line.size();

    // The program name: quotes group, backslashes are ordinary characters.
    if (end == 0) return arguments;
    {
        // The name is added even when empty: a line that starts with a blank gives an empty
        // program name.
        std::string name;
        bool quoted = false;
        while (at < end) {
            char c = line[at];
            if (c == '"') {
                quoted = !quoted;
            } else if (isBlank(c) && !quoted) {
                break;
            } else {
                name.push_back(c);
            }
            ++at;
        }
        arguments.push_back(std::move(name));
    }

    for (;;) {
        while (at < end && isBlank(line[at])) ++at;
        if (at >= end) break;

        std::string argument;
        bool quoted = false;
        while (at < end) {
            char c = line[at];
            if (isBlank(c) && !quoted) break;
            if (c == '\\') {
                // The whole run is counted first, as its meaning depends on what follows. Three
                // before a quote give one backslash and a literal quote; four give two, and the
                // quote delimits.
                std::size_t backslashes = 0;
                while (at < end && line[at] == '\\') {
                    ++backslashes;
                    ++at;
                }
                if (at < end && line[at] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back('"');
                        ++at;
                    }
                    // An even count leaves the quote to the delimiter rule below.
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && at + 1 < end && line[at + 1] == '"') {
                    argument.push_back('"');  // "" inside quotes: a literal quote, still quoted
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            argument.push_back(c);
            ++at;
        }
        // Added even when empty, so a bare pair of quotes yields an empty argument; an unclosed
        // quote runs to the end of the line.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string quoteArgument(std::string_view argument) {
    if (argument.empty()) return "\"\"";
    const bool enclose = argument.find_first_of(" \t") != std::string_view::npos;

    std::string quoted;
    quoted.reserve(argument.size() + 2);
    if (enclose) quoted += '"';
    std::size_t pendingBackslashes = 0;  // the run of backslashes just copied
    for (char c : argument) {
        if (c == '\\') {
            ++pendingBackslashes;
        } else {
            // The run is already copied once, so its length plus one more doubles it and escapes
            // the quote: one backslash before a quote becomes three.
            if (c == '"') {
                // The run before a quote is doubled, and the quote itself escaped.
                quoted.append(pendingBackslashes + 1, '\\');
            }
            pendingBackslashes = 0;
        }
        quoted += c;
    }
    // Without enclosing quotes a trailing run stays single, as no quote follows it.
    if (enclose) {
        // A run right before the closing quote would escape it unless doubled.
        quoted.append(pendingBackslashes, '\\');
        quoted += '"';
    }
    return quoted;
}

std::string buildCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        // quoteArgument never returns an empty string, so the line is empty only before the first
        // argument.
        if (!line.empty()) line += ' ';
        line += quoteArgument(argument);
    }
    return line;
}

}  // namespace bm
