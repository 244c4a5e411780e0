#include "tools/tool_arguments.h"

#include <algorithm>
#include <iostream>

#include "core/program/logger.h"

#ifndef BM_VERSION
#error "the build defines BM_VERSION, the project's one version"
#endif

namespace bm {

std::string ToolArguments::last(std::string_view name) const {
    const auto found = values.find(name);
    return found == values.end() || found->second.empty() ? std::string() : found->second.back();
}

ToolArguments parseToolArguments(int argc, char** argv, const std::vector<ToolOption>& options) {
    ToolArguments parsed;
    bool optionsEnded = false;
    for (int i = 1; i < argc && parsed.error.empty(); ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            if (!optionsEnded && !argument.empty() && argument[0] == '-' && argument != "-") {
                parsed.error = "unknown option: " + argument;
                break;
            }
            parsed.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name == "help" || name == "version") {
            (name == "help" ? parsed.help : parsed.version) = true;
            continue;
        }
        const auto option =
            std::find_if(options.begin(), options.end(), [&name](const ToolOption& o) { return o.name == name; });
        if (option == options.end()) {
            parsed.error = "unknown option: --" + name;
        } else if (!option->takesValue) {
            if (equals != std::string::npos) parsed.error = "--" + name + " takes no value";
            parsed.values[name].emplace_back();
        } else {
            std::string value;
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            }
            if (value.empty()) {
                parsed.error = "--" + name + " needs a value";
            } else {
                parsed.values[name].push_back(std::move(value));
            }
        }
    }
    return parsed;
}

std::string toolVersionLine(std::string_view tool) { return std::string(tool) + " " + BM_VERSION; }

int usageError(const ToolInterface& tool, std::string_view message) {
    std::cerr << tool.name << ": " << printableText(message) << '\n' << tool.usage;
    return 2;
}

ToolArguments readCommandLine(int argc, char** argv, const ToolInterface& tool, std::optional<int>& endWith) {
    endWith.reset();
    ToolArguments arguments = parseToolArguments(argc, argv, tool.options);
    if (arguments.help) {
        std::cout << tool.usage;
        endWith = 0;
    } else if (arguments.version) {
        std::cout << toolVersionLine(tool.name) << '\n';
        endWith = 0;
    } else if (!arguments.error.empty()) {
        endWith = usageError(tool, arguments.error);
    } else if (arguments.operands.size() != tool.operands) {
        endWith = usageError(tool, tool.operandsWanted);
    }
    return arguments;
}

}  // namespace bm
