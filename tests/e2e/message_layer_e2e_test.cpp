// The real executable writes into two named message windows, one of them in the layer tree, and screen-shoots them;
// a typewriter effect reveals text over time; links are clicked with the mouse under Xvfb.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/game_runner.h"
#include "support/requirement.h"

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

constexpr const char* kSystemIni = "[WINDOWS]\nWIDTH=320\nHEIGHT=160\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n";

// The upper window is drawn by the stage after the scene; the lower one stands in the layer tree and shows
// from the [flip] on. Each takes the default font of its first use, so each has its own text rectangle.
const char* const kGame = "[fontdefault left=10 top=10 width=140 height=60 size=20 color=0xFFFFFF]\n"
                          "[chgmsg id=upper]\n"
                          "[print data=ABC]\n"
                          "[wait scenario=1]\n"
                          "[fontdefault left=170 top=90 width=140 height=60 size=20 color=0xFFFFFF]\n"
                          "[chgmsg id=lower layered=1]\n"
                          "[print data=DEF]\n"
                          "[wait scenario=1]\n"
                          "[flip]\n"
                          "[takess]\n"
                          "[savess file=shots/windows]\n"
                          "[debugprint data=saved]\n";

TEST(MessageLayerE2eTest, TextShowsInEachNamedWindowsRectangle)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini", kSystemIni);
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

// Each character fades in half a second after the one before, so the first shot, taken one frame after the
// reveal began, cannot show the whole line unless that frame came almost three seconds late;
// [wait scenario=1] holds the script until the reveal is done.
const char* const kTypewriter = "[fontdefault left=10 top=10 width=300 height=60 size=20 color=0xFFFFFF]\n"
                                "[scetween mode=add type=in param=alpha diff=-255 time=300 delay=500]\n"
                                "[print data=ABCDEF]\n"
                                "[wait time=1]\n"
                                "[takess]\n"
                                "[savess file=shots/during]\n"
                                "[wait scenario=1]\n"
                                "[takess]\n"
                                "[savess file=shots/after]\n";

TEST(MessageLayerE2eTest, TypewriterEffectRevealsTheTextOverTime)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini", kSystemIni);
    WriteFileBytes(dir / "game/main.iet", kTypewriter);
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, run.status) << run.log;

    CSurface during;
    CSurface after;
    ASSERT_FALSE(ReadScreenShot(dir / "game/shots/during.png", during)) << run.log;
    ASSERT_FALSE(ReadScreenShot(dir / "game/shots/after.png", after)) << run.log;
    const SRect line{10, 10, 310, 40};
    EXPECT_GT(BrightPixels(after, line), 40) << "the whole line once revealed";
    EXPECT_LT(BrightPixels(during, line), BrightPixels(after, line)) << "part of it while revealing";
}

// A choice of two links on two lines (20-pixel lines from y 10, no ruby row). The second page has a
// disabled link and an enabled one in two windows laid out alike, 160 pixels apart, so the click that
// reaches the enabled link shows the same click on the disabled one landed on its text.
const char* const kChoice = "[fontdefault left=10 top=10 width=300 height=60 size=20 rubysize=0 color=0xFFFFFF]\n"
                            "[link label=first]\n[print data=FIRST]\n[/link]\n[rt]\n"
                            "[link label=second]\n[print data=SECOND]\n[/link]\n"
                            "[debugprint data=choose]\n"
                            "[stop]\n"
                            "*first\n"
                            "[debugprint data=went-first]\n"
                            "[jump label=end]\n"
                            "*second\n"
                            "[debugprint data=went-second]\n"
                            "[fontdefault left=10 top=100 width=140 height=40 size=20 rubysize=0 color=0xFFFFFF]\n"
                            "[chgmsg id=left]\n"
                            "[link label=wrong]\n[print data=WRONG]\n[/link]\n"
                            "[linkdisable]\n"
                            "[fontdefault left=170 top=100 width=140 height=40 size=20 rubysize=0 color=0xFFFFFF]\n"
                            "[chgmsg id=right]\n"
                            "[link label=done]\n[print data=DONE]\n[/link]\n"
                            "[debugprint data=page-two]\n"
                            "[stop]\n"
                            "*wrong\n"
                            "[debugprint data=went-wrong]\n"
                            "[jump label=end]\n"
                            "*done\n"
                            "[debugprint data=went-done]\n"
                            "*end\n";

TEST(MessageLayerE2eTest, ClickedLinksRunTheirLabelUnlessDisabled)
{
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini", kSystemIni);
    WriteFileBytes(dir / "game/main.iet", kChoice);
    const std::vector<SClick> clicks = {
        {"): choose", 16, 40},     // the second line
        {"): page-two", 16, 110},  // the disabled link
        {"): page-two", 176, 110}, // the enabled one
    };
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", clicks, "", 60});
    EXPECT_EQ(0, run.status) << run.driver << run.log;
    EXPECT_NE(std::string::npos, run.log.find("): went-second")) << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("): went-first")) << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("): went-wrong")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("): went-done")) << run.driver << run.log;
}

} // namespace
} // namespace velisto::test
