// The drivers' waits for the debug log: a wait ends on the text it was given, byte for byte with its line
// ends, and on nothing shorter; a game that ended is not waited for.
#include <gtest/gtest.h>

#include <string>

#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

TEST(GameRunnerTest, ALogTextIsFoundByteForByte)
{
    struct Case {
        const char* name;
        std::string log;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {"a print, before the game printed it", "main.iet(1): start\n", Printed("copying"), false},
        {"a print, once printed", "main.iet(1): start\nmain.iet(2): copying\n", Printed("copying"), true},
        {"a longer print", "main.iet(2): copying more\n", Printed("copying"), false},
        {"a print whose line end is not written yet", "main.iet(2): copying", Printed("copying"), false},
        {"a text over two lines", "a(1): one\na(2): two\n", "one\na(2): two", true},
        {"the same lines apart", "a(1): one\nb\na(2): two\n", "one\na(2): two", false},
        {"the characters of the shell and of patterns", "x(1): $HOME * [a] \\1 'q' \"w\"\n",
         Printed("$HOME * [a] \\1 'q' \"w\""), true},
        {"those characters not taken for what they mean", "x(1): /root a 1 q w\n", "$HOME * [a] \\1", false},
        {"an empty text", "x(1): start\n", "", false},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        WriteFileBytes(dir / "log.txt", c.log);
        WriteFileBytes(dir / "check.sh",
                       LogWaitFunctions(dir / "log.txt", 1) + "logged " + Quote(c.text) + " && echo found\n");
        EXPECT_EQ(c.found ? "found\n" : "", RunCommand("sh " + Quote(dir / "check.sh"))) << c.name;
    }
}

// The game in the background prints, or ends, while the driver waits.
TEST(GameRunnerTest, AWaitEndsOnTheTextOrOnTheGamesEnd)
{
    struct Case {
        const char* name;
        const char* game; // the shell lines of a stand-in game writing log.txt
        bool ended;       // before the wait begins
        bool found;
    };
    const Case cases[] = {
        {"printed while waited for", "sleep 0.5; echo 'x(1): late' >>log.txt", false, true},
        {"printed, then ended", "echo 'x(1): late' >>log.txt", true, true},
        {"ended without it", "echo 'x(1): early' >>log.txt", true, false},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        WriteFileBytes(dir / "log.txt", "");
        WriteFileBytes(dir / "check.sh",
                       "cd " + Quote(dir.Path()) + "\n" + LogWaitFunctions(dir / "log.txt", 60) + "(" + c.game +
                           ") &\npid=$!\n" + (c.ended ? "wait $pid\n" : "") + "awaited " + Quote(Printed("late")) +
                           " && echo found\n");
        EXPECT_EQ(c.found ? "found\n" : "", RunCommand("sh " + Quote(dir / "check.sh"))) << c.name;
    }
}

} // namespace
} // namespace velisto::test
