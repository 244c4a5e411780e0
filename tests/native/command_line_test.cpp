#include "core/command_line.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bm
