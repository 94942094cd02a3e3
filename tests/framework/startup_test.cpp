// Command-line parsing and joining.
#include <gtest/gtest.h>

#include "framework/startup.h"

namespace velisto {
namespace {

TEST(ParseCommandLine, Cases)
{
    struct Case {
        const char* name;
        const char* line;
        CommandLineMap expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"lone switch", "/s", {{"s", ""}}},
        {"switches, quotes and a positional", "-x 1 /y 'a b' c", {{"x", "1"}, {"y", "a b"}, {"0", "c"}}},
        {"double quotes", "/y \"a b\"", {{"y", "a b"}}},
        {"switch after switch", "/a /b", {{"a", ""}, {"b", ""}}},
        {"switch followed by spaces", "/a   ", {{"a", ""}}},
        {"quoted value then text", "\"ab\"cd", {{"0", "ab"}, {"1", "cd"}}},
        {"unclosed quote", "/k 'a b c", {{"k", "a b c"}}},
        {"tab is ordinary", "a\tb", {{"0", "a\tb"}}},
        {"name keeps = and :", "/k=v:w x", {{"k=v:w", "x"}}},
        {"lone slash", "/ v", {{"", "v"}}},
        {"later key wins", "/a 1 /a 2", {{"a", "2"}}},
        {"switch name with dash", "-fsr -packkey ab", {{"fsr", ""}, {"packkey", "ab"}}},
    };
    for (const Case& c : cases) {
        CommandLineMap map;
        ParseCommandLine(c.line, map);
        EXPECT_EQ(c.expected, map) << c.name;
    }
}

TEST(JoinArguments, RoundTripsThroughTheParser)
{
    // "/tmp" is a folder, so it must stay a positional value rather than become a switch.
    const char* argv[] = {"velisto", "/tmp", "with space", "-fsr", "-k", "say \"x\""};
    CommandLineMap map;
    ParseCommandLine(JoinArguments(6, argv), map);
    const CommandLineMap expected = {{"0", "/tmp"}, {"1", "with space"}, {"fsr", ""}, {"k", "say \"x\""}};
    EXPECT_EQ(expected, map);
}

} // namespace
} // namespace velisto
