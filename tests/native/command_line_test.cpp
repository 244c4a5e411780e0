#include "core/text/command_line.h"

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

struct QuotingCase {
    std::string argument;
    std::string quoted;
};

TEST(QuoteArgument, FollowsTheWindowsRules) {
    const QuotingCase cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {"  ", R"("  ")"},
        {R"(C:\dir\file.exe)", R"(C:\dir\file.exe)"},  // lone backslashes stay single
        {R"(\\server\share\x)", R"(\\server\share\x)"},
        {R"(trailing\)", R"(trailing\)"},  // not enclosed: nothing to double
        {R"(a"b)", R"(a\"b)"},             // a quote alone does not enclose
        {R"(")", R"(\")"},
        {R"(a\"b)", R"(a\\\"b)"},  // backslash before a quote doubled
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(say "hi" now)", R"("say \"hi\" now")"},
        {R"(dir with blank\)", R"("dir with blank\\")"},  // before the closing quote: doubled
        {R"(dir with blank\\)", R"("dir with blank\\\\")"},
        {R"(a\b c\d)", R"("a\b c\d")"},  // inner runs stay single
        {R"(a\\"b c)", R"("a\\\\\"b c")"},
        {"line\nfeed", "line\nfeed"},  // only blanks and tabs enclose
        {R"(C:\Program Files\Brindlemark\Brindlemark.exe)", R"("C:\Program Files\Brindlemark\Brindlemark.exe")"},
        {"caf\xC3\xA9 menu", "\"caf\xC3\xA9 menu\""},
    };
    for (const QuotingCase& c : cases) {
        EXPECT_EQ(quoteArgument(c.argument), c.quoted) << "argument: [" << c.argument << "]";
    }
}

TEST(BuildCommandLine, SeparatesWithSingleBlanks) {
    EXPECT_EQ(buildCommandLine({}), "");
    EXPECT_EQ(buildCommandLine({"a b", "", "c"}), R"("a b" "" c)");
}

// Quoting and splitting are each other's inverse for the arguments after the program
// name, for the cases where the rules are easiest to get wrong.
TEST(CommandLine, SplittingGivesBackWhatWasQuoted) {
    const std::vector<std::string> cases = {
        "",
        " ",
        "\t",
        "a b",
        "\"",
        "\"\"",
        "a\"b c",
        "trailing\\",
        "trailing blank \\",
        "trailing blank \\\\",
        "\\\"",
        "a\\\\\"b",
        "a \\\\\" b",
        "\\\\server\\share",
        "C:\\Program Files\\",
        "\"\\",
        "\\\"\\ ",
        "caf\xC3\xA9 \"menu\"",
    };
    for (const std::string& argument : cases) {
        SCOPED_TRACE("[" + argument + "]");
        const std::string line = buildCommandLine({"C:\\dir with blank\\bm_updater.exe", argument, "next"});
        EXPECT_EQ(splitCommandLine(line),
                  (std::vector<std::string>{"C:\\dir with blank\\bm_updater.exe", argument, "next"}))
            << line;
    }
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
            line += (random() % 2 ? " " : " \t ") + quoteArgument(arguments[i]);
        }
        ASSERT_EQ(splitCommandLine(line), arguments) << line;
    }
}

}  // namespace
}  // namespace bm
