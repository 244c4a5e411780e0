#pragma once
// The release tools' command lines, one convention for both: options of two hyphens,
// with their value as the next argument or after '='; "--" ends the options; --help
// prints the usage on standard output and --version the project's version, both with
// exit status 0; anything else that is wrong prints a line and the usage on standard
// error, with exit status 2.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm {

struct ToolOption {
    std::string name;  // without its hyphens
    bool takesValue = false;
};

struct ToolArguments {
    std::map<std::string, std::vector<std::string>, std::less<>> values;  // every value, in order; a flag's is ""
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;
    std::string error;  // empty: the command line is good

    bool has(std::string_view name) const { return values.find(name) != values.end(); }
    // The last value given, or "" for an option not given.
    std::string last(std::string_view name) const;
};

// Reads argv[1...]. An option's value may not be empty.
ToolArguments parseToolArguments(int argc, char** argv, const std::vector<ToolOption>& options);

// What --version prints: "<tool> <version>".
std::string toolVersionLine(std::string_view tool);

// A tool's command line as its users meet it.
struct ToolInterface {
    std::string_view name;
    std::string_view usage;  // ends in a line feed
    std::vector<ToolOption> options;
    std::size_t operands = 1;
    std::string_view operandsWanted;  // the error when another number is given
};

// Reads the command line and answers what needs no work: --help (the usage on standard
// output) and --version end the tool with status 0, a bad command line with its message
// and the usage on standard error and status 2. `endWith` holds that status; when it is
// empty, the tool goes on with the arguments.
ToolArguments readCommandLine(int argc, char** argv, const ToolInterface& tool, std::optional<int>& endWith);

// "<tool>: <message>" and the usage on standard error; the status 2.
int usageError(const ToolInterface& tool, std::string_view message);

}  // namespace bm
