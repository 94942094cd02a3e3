// The real executable reads three pages of Japanese text with ruby and a font change, clicked through under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/game_runner.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

// The script-level test draws the same pages with the same renderer; builds with other optimisation
// settings round glyph coverage differently by up to 3 levels per channel.
constexpr int kPageTolerance = 4;
const std::string kData = std::string(VELISTO_TEST_DATA) + "/text_e2e/";

TEST(TextE2eTest, ThreePagesReadWithClicksMatchTheGoldens)
{
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    VELISTO_REQUIRE(HasGoldenFont(), "the IPAGothic font (fonts-ipafont-gothic)");
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 160);
    WriteFileBytes(dir / "game/main.iet", WithScreenShots(ReadFileBytes(kData + "main.iet")));

    // One click per page, each once the page's screen shot is written.
    std::vector<SClick> clicks;
    for (const char* page : {"1", "2", "3"}) clicks.push_back({std::string("): shown") + page, 160, 80});
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", clicks, "", 60});
    EXPECT_EQ(0, run.status) << "three clicks read the game to its end\n" << run.driver << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("あふれました")) << run.log;

    for (const char* page : {"page1", "page2", "page3"}) {
        CSurface shot;
        ASSERT_FALSE(ReadScreenShot(dir / ("game/shots/" + std::string(page) + ".png"), shot)) << run.log;
        CheckGolden(kData + page + ".png", shot, kPageTolerance);
    }
}

// Text in faces the machine does not have is drawn with fontconfig's stand-in, which the level-2 log names
// once per face; a vertical "@" name draws with its family.
TEST(TextE2eTest, FacesNotInstalledAndVerticalNamesDrawTheirText)
{
    VELISTO_REQUIRE(HasGoldenFont(), "IPAGothic (fonts-ipafont-gothic)");
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 160);
    const std::string shot = "[wait time=100][takess][savess file=shots/";
    WriteFileBytes(dir / "game/main.iet",
                   "[fontdefault left=12 top=12 width=296 height=136 size=20 color=0xFFFFFF]\n[fontinit]\n"
                   "[font face=\"Velisto Absent Face\"]日本語と Latin[font size=28]大きな文字[/font]\n" +
                       shot +
                       "absent][debugprint data=shown-absent][rp]\n"
                       "[font face=\"@Velisto Absent Face\"]縦の名前[/font][font face=\"@IPAGothic\"]縦書き\n" +
                       shot + "vertical][debugprint data=shown-vertical]\n");
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    ASSERT_EQ(0, run.status) << run.log;
    EXPECT_EQ(1, Count(run.log, "font \"Velisto Absent Face\" is not installed")) << run.log;
    EXPECT_EQ(0, Count(run.log, "font \"IPAGothic\" is not installed")) << run.log;
    for (const char* page : {"absent", "vertical"}) {
        SCOPED_TRACE(page);
        CSurface screen;
        ASSERT_FALSE(ReadScreenShot(dir / ("game/shots/" + std::string(page) + ".png"), screen)) << run.log;
        int lit = 0;
        for (int y = 0; y < screen.GetHeight(); ++y)
            for (int x = 0; x < screen.GetWidth(); ++x)
                if ((static_cast<std::uint32_t>(screen.GetPixel(TPoint<int>(x, y))) & 0xFF) > 128) ++lit;
        // Several characters of 20 pixels and more.
        EXPECT_GT(lit, 300) << run.log;
    }
}

} // namespace
} // namespace velisto::test
