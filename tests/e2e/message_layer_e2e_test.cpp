// The real executable writes into two named message windows, one of them in the layer tree, and screen-shoots them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

struct SRect {
    int left;
    int top;
    int right; // exclusive
    int bottom;
};

// Text is white on the black screen: a pixel with a bright green channel is a piece of a glyph.
int BrightPixels(CSurface& shot, const SRect& r)
{
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            const auto pixel = static_cast<std::uint32_t>(shot.GetPixel(TPoint<int>(x, y)));
            if ((pixel >> 8 & 0xFF) > 128) ++count;
        }
    }
    return count;
}

// The upper window is drawn by the stage after the scene; the lower one stands in the layer tree and shows
// from the [flip] on. Each takes the default font of its first use, so each has its own text rectangle.
const char* const kGame = "[fontdefault left=10 top=10 width=140 height=60 size=20 color=0xFFFFFF]\n"
                          "[chgmsg id=upper]\n"
                          "[print data=ABC]\n"
                          "[wait time=10]\n"
                          "[fontdefault left=170 top=90 width=140 height=60 size=20 color=0xFFFFFF]\n"
                          "[chgmsg id=lower layered=1]\n"
                          "[print data=DEF]\n"
                          "[wait time=10]\n"
                          "[flip]\n"
                          "[wait time=100]\n"
                          "[takess]\n"
                          "[savess file=shots/windows]\n"
                          "[debugprint data=saved]\n";

TEST(MessageLayerE2eTest, TextShowsInEachNamedWindowsRectangle)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini",
                   "[WINDOWS]\nWIDTH=320\nHEIGHT=160\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n");
    WriteFileBytes(dir / "game/main.iet", kGame);
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, run.status) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("メッセージレイヤーが lower に変更されました。")) << run.log;

    CSurface shot;
    ASSERT_FALSE(ReadScreenShot(dir / "game/shots/windows.png", shot)) << run.log;
    ASSERT_EQ(320, shot.GetWidth());
    ASSERT_EQ(160, shot.GetHeight());
    // The first line of each window, and the places where the other window's text would stand swapped.
    EXPECT_GT(BrightPixels(shot, {10, 10, 150, 40}), 20) << "upper window";
    EXPECT_GT(BrightPixels(shot, {170, 90, 310, 120}), 20) << "lower window";
    EXPECT_EQ(0, BrightPixels(shot, {170, 0, 320, 80}));
    EXPECT_EQ(0, BrightPixels(shot, {0, 80, 160, 160}));
}

} // namespace
} // namespace velisto::test
