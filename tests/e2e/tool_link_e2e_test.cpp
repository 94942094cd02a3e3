// The real executable in debug mode 2 sends its log to a development tool that a thread of the test plays.
#include <gtest/gtest.h>

#include <string>

#include "e2e/game_runner.h"
#include "support/fake_tool.h"

namespace velisto::test {
namespace {

TEST(ToolLinkE2eTest, DebugModeTwoSendsTheLogToTheToolAndExitAtTheEnd)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini",
                   "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n");
    // The last wait leaves the tool time to answer, so that "EXIT" finds the link idle.
    WriteFileBytes(dir / "game/main.iet",
                   "[debugprint data=on-stderr]\n[debug mode=2]\n[debugprint data=line1]\n[wait time=50]\n"
                   "[debugprint data=line2]\n[wait time=50]\n[debugprint data=line3]\n[wait time=500]\n");
    CFakeTool tool;
    ASSERT_TRUE(tool.IsReady());
    tool.StartAnswering();
    const SGameResult r = PlayGame({dir / "game", dir / "xdg", {}, "VELISTO_TOOL_LINK=" + tool.Base(), 60});
    tool.StopAnswering();
    EXPECT_EQ(0, r.status) << r.log;
    EXPECT_NE(std::string::npos, r.log.find(Printed("on-stderr"))) << r.log;
    EXPECT_EQ(std::string::npos, r.log.find(Printed("line1"))) << "mode 2 logs to the tool only\n" << r.log;

    const std::vector<std::string> messages = tool.Received();
    std::string all;
    for (const std::string& message : messages) {
        ASSERT_FALSE(message.empty());
        EXPECT_EQ('\0', message.back());
        all += message.substr(0, message.size() - 1) + "|";
    }
    std::size_t at = 0;
    for (const char* line : {"main.iet(3): line1\n", "main.iet(5): line2\n", "main.iet(7): line3\n"}) {
        const std::size_t found = all.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << " in order in: " << all;
        at = found;
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(std::string("EXIT", 5), messages.back()) << all;
}

} // namespace
} // namespace velisto::test
