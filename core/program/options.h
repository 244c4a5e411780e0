#pragma once
// The updater's command line: three text options, help, and the usage and error texts
// written to the standard error stream.
//
// Syntax: arguments are read left to right; an option is an argument of at least two
// characters that begins with one or two hyphens; its value follows after '=' in the same
// argument or is the next argument, whatever that holds. Parsing stops without an error at
// the first argument that is not an option (a lone "-" included); a lone "--" stops it and
// is consumed. "h" and "help" ask for the usage text.

#include <string>
#include <string_view>
#include <vector>

namespace bm {

struct UpdateOptions {
    std::string bundle;   // path of the update package
    std::string instDir;  // the application's install directory
    std::string appName;  // the application's executable name without ".exe"
};

enum class OptionsOutcome {
    run,    // options read: go on
    help,   // usage text requested: print it, exit status 0
    error,  // rejected: print the error line and the usage text, exit status 2
};

struct OptionsResult {
    OptionsOutcome outcome = OptionsOutcome::run;
    UpdateOptions options;      // valid when outcome is run
    std::string standardError;  // what goes to the standard error stream (empty for run)
    int exitStatus = 0;         // the process's exit status for help (0) and error (2)
};

// "Usage of <programName>:" and two lines per option, options in the order of their names.
std::string usageText(std::string_view programName);

// Parses the arguments that follow the program name. programName is the first word of
// the command line as given; it only appears in the usage text.
OptionsResult parseUpdateOptions(std::string_view programName, const std::vector<std::string>& arguments);

}  // namespace bm
