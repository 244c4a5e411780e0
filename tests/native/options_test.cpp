#include "core/program/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bm {
namespace {

constexpr char kProgram[] = "C:\\apps\\bm_updater.exe";

OptionsResult parse(const std::vector<std::string>& arguments) { return parseUpdateOptions(kProgram, arguments); }

// The text itself, word for word. The tests below, and those of the program under Wine,
// compare with what usageText makes.
TEST(UsageText, ListsTheOptionsByNameUnderTheProgramName) {
    EXPECT_EQ(usageText(kProgram),
              "Usage of C:\\apps\\bm_updater.exe:\n"
              "  -app-name string\n"
              "    \tApplication executable name\n"
              "  -bundle string\n"
              "    \tPath to the update package\n"
              "  -inst-dir string\n"
              "    \tPath to the application install dir\n");
    EXPECT_EQ(usageText("").substr(0, 11), "Usage of :\n");
}

struct Accepted {
    std::vector<std::string> arguments;
    UpdateOptions want;
};

TEST(ParseUpdateOptions, AcceptedCommandLines) {
    const std::vector<Accepted> cases = {
        {{}, {}},
        {{"-bundle", "C:\\u\\update.zip"}, {"C:\\u\\update.zip", "", ""}},
        {{"-bundle=C:\\u\\update.zip"}, {"C:\\u\\update.zip", "", ""}},
        {{"--bundle=C:\\u\\update.zip"}, {"C:\\u\\update.zip", "", ""}},
        {{"--bundle", "C:\\u\\update.zip"}, {"C:\\u\\update.zip", "", ""}},
        {{"-bundle="}, {"", "", ""}},
        {{"-bundle", ""}, {"", "", ""}},
        // The value is everything after the first '=', kept as it is.
        {{"-bundle=a=b", "-app-name= x "}, {"a=b", "", " x "}},
        {{"-bundle", "b", "-inst-dir", "C:\\Program Files\\App", "-app-name", "App"},
         {"b", "C:\\Program Files\\App", "App"}},
        // The next argument is the value even when it looks like an option.
        {{"-bundle", "-inst-dir", "C:\\app"}, {"-inst-dir", "", ""}},
        {{"-bundle", "--"}, {"--", "", ""}},
        {{"-bundle", "-h"}, {"-h", "", ""}},
        // The last value wins.
        {{"-bundle", "a", "-bundle", "b"}, {"b", "", ""}},
        {{"-bundle=a", "--bundle", "b", "-bundle=c"}, {"c", "", ""}},
        // Parsing stops at the first non-option; the rest is ignored, errors included.
        {{"C:\\u\\update.zip", "-bundle", "x"}, {"", "", ""}},
        {{"-bundle", "x", "--", "-inst-dir", "y"}, {"x", "", ""}},
        {{"-bundle", "x", "-", "-inst-dir", "y"}, {"x", "", ""}},
        {{"-bundle", "x", "stray", "-nope", "---bad"}, {"x", "", ""}},
        {{"--", "-h"}, {"", "", ""}},
        {{"", "-bundle", "x"}, {"", "", ""}},
        // Values pass through byte for byte, UTF-8 included.
        {{"-inst-dir=C:\\Программы\\アプリ"}, {"", "C:\\Программы\\アプリ", ""}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        OptionsResult result = parse(c.arguments);
        EXPECT_EQ(result.outcome, OptionsOutcome::run);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.options.bundle, c.want.bundle);
        EXPECT_EQ(result.options.instDir, c.want.instDir);
        EXPECT_EQ(result.options.appName, c.want.appName);
    }
}

TEST(ParseUpdateOptions, HelpRequestsPrintTheUsageAndExitZero) {
    const std::vector<std::vector<std::string>> cases = {
        {"-h"},          {"--h"}, {"-help"}, {"--help"}, {"-help=1"}, {"--h=x"}, {"-bundle", "x", "-help"},
        {"-h", "-nope"},  // help is seen first
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        OptionsResult result = parse(arguments);
        EXPECT_EQ(result.outcome, OptionsOutcome::help);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.standardError, usageText(kProgram));
    }
}

struct Rejected {
    std::vector<std::string> arguments;
    std::string message;
};

TEST(ParseUpdateOptions, ErrorsPrintOneLineAndTheUsageAndExitTwo) {
    const std::vector<Rejected> cases = {
        {{"-Bundle=x"}, "flag provided but not defined: -Bundle"},
        {{"--nope"}, "flag provided but not defined: -nope"},
        {{"-HELP"}, "flag provided but not defined: -HELP"},
        {{"-bundle", "x", "-inst-dir=y", "-x=1=2"}, "flag provided but not defined: -x"},
        {{"-bundle"}, "flag needs an argument: -bundle"},
        {{"-bundle", "x", "--app-name"}, "flag needs an argument: -app-name"},
        {{"---bundle=x"}, "bad flag syntax: ---bundle=x"},
        {{"---"}, "bad flag syntax: ---"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"-="}, "bad flag syntax: -="},
        // An error stops parsing before help is seen.
        {{"-nope", "-h"}, "flag provided but not defined: -nope"},
    };
    for (const Rejected& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        OptionsResult result = parse(c.arguments);
        EXPECT_EQ(result.outcome, OptionsOutcome::error);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.standardError, c.message + "\n" + usageText(kProgram));
    }
}

}  // namespace
}  // namespace bm
