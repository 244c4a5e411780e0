#include "core/command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace bm {
namespace {

struct Split {
    std::string line;
    std::vector<std::string> want;
};

TEST(SplitCommandLine, StandardWindowsRules) {
    const std::vector<Split> cases = {
        {"", {}},
        {"prog", {"prog"}},
        {"prog a b", {"prog", "a", "b"}},
        {"prog \t a \t\t b  ", {"prog", "a", "b"}},
        // The program name: quotes group, backslashes are ordinary.
        {"\"C:\\Program Files\\bm_updater.exe\" -h", {"C:\\Program Files\\bm_updater.exe", "-h"}},
        {"C:\\dir\\\"x y\" z", {"C:\\dir\\x y", "z"}},
        {"\"unterminated name", {"unterminated name"}},
        // Quotes group and vanish; several quoted parts join one argument.
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"\"", {"p", ""}},
        {"p \"\" \"\"", {"p", "", ""}},
        {"p \"open to the end", {"p", "open to the end"}},
        // Backslashes: literal unless they stand before a quote.
        {"p C:\\dir\\ x", {"p", "C:\\dir\\", "x"}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"C:\\Program Files\\\\\" next", {"p", "C:\\Program Files\\", "next"}},
        {"p \"a\\\\\\\\\"", {"p", "a\\\\"}},
        // A pair of quotes inside a quoted part gives one quote, and the part goes on.
        {"p \"a\"\"b c\"", {"p", "a\"b c"}},
        {"p \"\"\"\"", {"p", "\""}},
        // Options as a user types them.
        {"bm_updater.exe -bundle \"C:\\x y\\u.zip\" --inst-dir=C:\\app",
         {"bm_updater.exe", "-bundle", "C:\\x y\\u.zip", "--inst-dir=C:\\app"}},
        // Multi-byte characters pass untouched.
        {"p \"C:\\Программы\\アプリ\" ü", {"p", "C:\\Программы\\アプリ", "ü"}},
    };
    for (const Split& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitCommandLine(c.line), c.want);
    }
}

// How a starting process quotes an argument (blanks, tabs and quotes inside quotes;
// backslashes doubled only before a quote or the closing quote).
std::string quoteForCommandLine(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

TEST(SplitCommandLine, GivesBackWhatAStartingProcessQuoted) {
    // Arguments made of the characters that matter to the rules, in random runs.
    const std::string alphabet = "ab \t\"\\\\\\=-";
    std::mt19937 random(20261215);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> arguments{"C:\\dir with blank\\bm_updater.exe"};
        const int count = static_cast<int>(random() % 5);
        for (int i = 0; i < count; ++i) {
            std::string argument;
            const int length = static_cast<int>(random() % 8);
            for (int j = 0; j < length; ++j) argument.push_back(alphabet[random() % alphabet.size()]);
            arguments.push_back(argument);
        }
        std::string line = "\"" + arguments[0] + "\"";
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            line += (random() % 2 ? " " : " \t ") + quoteForCommandLine(arguments[i]);
        }
        ASSERT_EQ(splitCommandLine(line), arguments) << line;
    }
}

}  // namespace
}  // namespace bm
