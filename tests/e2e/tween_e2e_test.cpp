// The real executable moves a layer with a tween, waits for it, and writes a screen shot at the end position.
#include <gtest/gtest.h>

#include <string>

#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

// Without the wait the shot would be taken 50 ms into the move, with the box near its start.
const char* const kTweenMain = "[lyc id=bg width=320 height=240 color=203040]\n"
                               "[lyc id=box width=40 height=40 color=F0C020]\n"
                               "[lyprop id=box left=20 top=100]\n"
                               "[flip]\n"
                               "[lytween id=box param=left from=20 to=240 time=300 ease=easeinout_quad sync=1]\n"
                               "[debugprint data=moved]\n"
                               "[takess]\n"
                               "[savess file=shots/tween]\n"
                               "[debugprint data=saved]\n";

TEST(TweenE2eTest, WaitsForTheTweenAndShootsTheEndPosition)
{
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 240);
    WriteFileBytes(dir / "game/main.iet", kTweenMain);
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    const std::string& log = run.log;
    EXPECT_EQ(0, run.status) << log;
    EXPECT_NE(std::string::npos, log.find("saved")) << log;
    EXPECT_EQ(std::string::npos, log.find("見つかりません")) << log;

    CSurface shot;
    ASSERT_FALSE(ReadScreenShot(dir / "game/shots/tween.png", shot)) << log;
    ASSERT_EQ(320, shot.GetWidth());
    ASSERT_EQ(240, shot.GetHeight());
    // Points inside the 40-pixel box whether its position names its corner or its centre.
    const auto rgb = [&shot](int x, int y) { return static_cast<std::uint32_t>(shot.GetPixel({x, y})) & 0xFFFFFFu; };
    EXPECT_EQ(0xF0C020u, rgb(250, 110)) << "the box stands at its end position";
    EXPECT_EQ(0x203040u, rgb(30, 110)) << "and no longer at its start";
    EXPECT_EQ(0x203040u, rgb(150, 110)) << "nor half way";
}

} // namespace
} // namespace velisto::test
