#include "core/program/options.h"

#include <algorithm>
#include <array>
#include <utility>

namespace bm {
namespace {

struct OptionSpec {
    std::string_view name;
    std::string_view usage;
    std::string UpdateOptions::*value;
};

// In registration order; the usage text lists them sorted by name.
constexpr std::array<OptionSpec, 3> kOptions{{
    {"bundle", "Path to the update package", &UpdateOptions::bundle},
    {"inst-dir", "Path to the application install dir", &UpdateOptions::instDir},
    {"app-name", "Application executable name", &UpdateOptions::appName},
}};

const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& option : kOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

OptionsResult rejected(std::string_view programName, std::string message) {
    OptionsResult result;
    result.outcome = OptionsOutcome::error;
    result.exitStatus = 2;
    result.standardError = std::move(message);
    result.standardError += '\n';
    result.standardError += usageText(programName);
    return result;
}

}  // namespace

std::string usageText(std::string_view programName) {
    std::array<const OptionSpec*, kOptions.size()> sorted{};
    for (std::size_t i = 0; i < kOptions.size(); ++i) sorted[i] = &kOptions[i];
    std::sort(sorted.begin(), sorted.end(), [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });

    std::string text = "Usage of ";
    text.append(programName).append(":\n");
    for (const OptionSpec* option : sorted) {
        // Every option takes a text value, and every default is empty, so none is shown.
        text.append("  -").append(option->name).append(" string\n");
        text.append("    \t").append(option->usage).append("\n");
    }
    return text;
}

OptionsResult parseUpdateOptions(std::string_view programName, const std::vector<std::string>& arguments) {
    OptionsResult result;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string_view argument = arguments[index];
        if (argument.size() < 2 || argument[0] != '-') break;  // the first non-option ends parsing

        std::size_t hyphens = 1;
        if (argument[1] == '-') {
            hyphens = 2;
            if (argument.size() == 2) break;  // "--" ends parsing and is used up
        }
        std::string_view name = argument.substr(hyphens);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return rejected(programName, "bad flag syntax: " + std::string(argument));
        }

        // The name's first character is never the separator, so "-=x" was rejected above.
        std::string_view value;
        bool hasValue = false;
        if (std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }

        const OptionSpec* option = findOption(name);
        if (option == nullptr) {
            if (name == "h" || name == "help") {
                result.outcome = OptionsOutcome::help;
                result.exitStatus = 0;
                result.standardError = usageText(programName);
                return result;
            }
            return rejected(programName, "flag provided but not defined: -" + std::string(name));
        }
        if (!hasValue) {
            // The next argument is the value, even when it looks like an option.
            if (index + 1 >= arguments.size()) {
                return rejected(programName, "flag needs an argument: -" + std::string(name));
            }
            value = arguments[++index];
        }
        result.options.*(option->value) = std::string(value);
    }
    return result;
}

}  // namespace bm
