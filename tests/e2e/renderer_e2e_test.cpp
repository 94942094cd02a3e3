// The renderer choice and what each renderer hands back: a start where GL cannot be had, and a container's
// intermediate image saved by [lysave] on both renderers.
#include <gtest/gtest.h>

#include <string>

#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

// Two solid children: the container's image is blue with a red corner, transparent nowhere.
const char* const kIntermediateSave = "[lyc id=box.a width=16 height=12 color=3060C0]\n"
                                      "[lyc id=box.b width=8 height=6 color=C04020]\n"
                                      "[lyprop id=box intermediate_render=1]\n"
                                      "[flip]\n"
                                      "[wait time=100]\n"
                                      "[lysave id=box file=box]\n"
                                      "[debugprint data=lysaved]\n";

TEST(RendererE2eTest, LysaveWritesAContainersIntermediateImageOnEitherRenderer)
{
    for (const bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "GPU renderer" : "software renderer");
        CTempDir dir;
        WriteTestGameSettings(dir / "game", 64, 48);
        WriteFileBytes(dir / "game/main.iet", kIntermediateSave);
        SGamePlay play{dir / "game", dir / "xdg", {}, "ASAN_OPTIONS=detect_leaks=0", 60};
        play.gpu = gpu;
        const SGameResult run = PlayGame(play);
        EXPECT_EQ(0, run.status) << run.log;
        EXPECT_NE(std::string::npos, run.log.find(Printed("lysaved"))) << run.log;
        EXPECT_EQ(std::string::npos, run.log.find("書き込み先ファイルが作成できません。")) << run.log;
        CSurface saved;
        if (ReadScreenShot(dir / "game/box.png", saved)) continue;
        ASSERT_EQ(16, saved.GetWidth());
        ASSERT_EQ(12, saved.GetHeight());
        const struct {
            int x, y;
            std::uint32_t colour;
        } points[] = {
            {0, 0, 0xFFC04020u}, {7, 5, 0xFFC04020u}, {8, 0, 0xFF3060C0u}, {0, 6, 0xFF3060C0u}, {15, 11, 0xFF3060C0u}};
        for (const auto& p : points)
            EXPECT_EQ(p.colour, static_cast<std::uint32_t>(saved.GetPixel(TPoint<int>(p.x, p.y))))
                << "at " << p.x << ", " << p.y;
    }
}

// Mesa refuses a 3.3 core context when told it has only 3.2: the engine starts on the software renderer
// and says why in the debug log at level 1.
TEST(RendererE2eTest, AGlContextThatCannotBeMadeFallsBackToTheSoftwareRenderer)
{
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 64, 48);
    WriteFileBytes(dir / "game/system.ini",
                   "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n");
    WriteFileBytes(dir / "game/main.iet",
                   "[lyc id=a width=8 height=8 color=3060C0]\n[wait time=50]\n"
                   "[debugprint data=drawn level=1]\n");
    SGamePlay play{dir / "game", dir / "xdg", {}, "ASAN_OPTIONS=detect_leaks=0 MESA_GL_VERSION_OVERRIDE=3.2", 60};
    play.gpu = true;
    const SGameResult run = PlayGame(play);
    EXPECT_EQ(0, run.status) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("velisto: software renderer; the GPU renderer cannot start")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("The GPU renderer cannot start (")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("); the software renderer draws the game.")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find(Printed("drawn"))) << run.log;
}

} // namespace
} // namespace velisto::test
