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

} // namespace
} // namespace velisto::test
