// The real executable builds a scene of layers, fades and wipes it in, saves a screen shot, and answers a click on a layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "e2e/game_runner.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

// Our own renderer draws both the screen shot and the golden; 2 levels per channel absorb float rounding only.
constexpr int kScreenTolerance = 2;

const std::string kScreenGolden = std::string(VELISTO_TEST_DATA) + "/layer_e2e/screen.png";

std::uint32_t Rgb(int r, int g, int b)
{
    return 0xFF000000u | static_cast<std::uint32_t>(r & 0xFF) << 16 | static_cast<std::uint32_t>(g & 0xFF) << 8 |
        static_cast<std::uint32_t>(b & 0xFF);
}

// A background, a masked and a translucent rotated character, a cross-fade, a tiled rule wipe, a screen shot.
const char* const kScene = "[lyc id=bg file=bg.png]\n"
                           "[trans type=1 time=200]\n"
                           "[lyc id=chara.left file=left.png mask=left_mask.png]\n"
                           "[lyprop id=chara.left left=40 top=60]\n"
                           "[lyc id=chara.right file=right.png]\n"
                           "[lyprop id=chara.right left=200 top=80 alpha=160 xscale=120 rotate=10]\n"
                           "[trans type=2 time=200 rule=rule.png vague=32]\n"
                           "[takess]\n"
                           "[savess file=shots/screen width=160 height=120]\n"
                           "[savess file=../escape]\n"
                           "[debugprint data=saved]\n";

// What a debug print writes, apart from the trace line of its tag, which quotes the data.
const char* const kClick = "[lyevent id=chara.left type=click mode=init label=clicked]\n"
                           "[debugprint data=ready]\n"
                           "[stop]\n"
                           "*clicked\n"
                           "[debugprint data=handled]\n";

class LayerE2eTest : public ::testing::Test {
protected:
    void MakeGame(const std::string& script)
    {
        WriteTestGameSettings(m_dir / "game", 320, 240);
        WriteFileBytes(m_dir / "game/main.iet", script);
        test::WritePngImage(m_dir / "game/bg.png", 320, 240, ISurface::PIXEL_BITS_BGRX32,
                            [](int x, int y) { return Rgb(40 + y / 2, 60 + x / 4, 160 - y / 3); });
        test::WritePngImage(m_dir / "game/left.png", 80, 160, ISurface::PIXEL_BITS_BGRX32,
                            [](int, int y) { return (y / 10) % 2 ? Rgb(220, 60, 60) : Rgb(250, 200, 80); });
        test::WritePngImage(m_dir / "game/left_mask.png", 80, 160, ISurface::PIXEL_BITS_A8, [](int x, int y) {
            const double dx = (x - 39.5) / 40.0, dy = (y - 79.5) / 80.0;
            return dx * dx + dy * dy <= 1.0 ? 255u : 0u;
        });
        test::WritePngImage(m_dir / "game/right.png", 60, 120, ISurface::PIXEL_BITS_BGRA32,
                            [](int x, int) { return Rgb(40, 200 - x, 90); });
        test::WritePngImage(m_dir / "game/rule.png", 160, 240, ISurface::PIXEL_BITS_A8,
                            [](int x, int y) { return static_cast<std::uint32_t>((x + y) * 255 / 399); });
    }

    void CheckScreenShot(const std::string& log)
    {
        EXPECT_NE(std::string::npos, log.find(Printed("saved"))) << log;
        EXPECT_EQ(std::string::npos, log.find("非対応形式")) << log;
        EXPECT_EQ(std::string::npos, log.find("ルール画像")) << log;
        EXPECT_NE(std::string::npos, log.find("[savess file=\"../escape\"] 書き込み先ファイルが作成できません。"))
            << log;
        EXPECT_FALSE(std::filesystem::exists(m_dir / "escape.png")) << "nothing is written outside the save folder";
        CSurface shot;
        ASSERT_FALSE(ReadScreenShot(m_dir / "game/shots/screen.png", shot)) << log;
        CheckGolden(kScreenGolden, shot, kScreenTolerance);
    }

    CTempDir m_dir;
};

TEST_F(LayerE2eTest, SceneWithTransitionsSavesTheGoldenScreenShot)
{
    MakeGame(kScene);
    const SGameResult run = PlayGame({m_dir / "game", m_dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, run.status) << run.log;
    CheckScreenShot(run.log);
}

TEST_F(LayerE2eTest, ClickOnALayerRunsItsEventHandler)
{
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    MakeGame(std::string(kScene) + kClick);
    // The left character is drawn at 40,60 with its 80x160 ellipse; its centre is opaque.
    const SGameResult run = PlayGame({m_dir / "game", m_dir / "xdg", {{"ready", 80, 140}}, "", 60});
    EXPECT_EQ(0, run.status) << "the handler's script runs to its end\n" << run.driver << run.log;
    EXPECT_NE(std::string::npos, run.log.find(Printed("handled"))) << "the click reached the layer's handler\n"
                                                                   << run.log;
    CheckScreenShot(run.log);
}

} // namespace
} // namespace velisto::test
