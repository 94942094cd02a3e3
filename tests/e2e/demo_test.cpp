// The bundled demo game, played headless: by itself to its end, and with clicks on its title buttons,
// where "Load" brings back the slot saved mid-page and the screen looks as it did when it was saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

const std::string kDemo = std::string(VELISTO_SOURCE_DIR) + "/examples/demo";
const std::string kGolden = std::string(VELISTO_TEST_DATA) + "/demo_golden/";
// Glyph edges round differently by up to 3 levels between optimisation settings; images match exactly.
constexpr int kGoldenTolerance = 4;
// Two screens of one build reached by different paths: an opaque pixel of an image with an alpha channel
// can settle one level below its value, depending on what was drawn under it before.
constexpr int kSameBuildTolerance = 1;
// The title's buttons, at their centres.
constexpr int kStartX = 400, kStartY = 408, kLoadX = 400, kLoadY = 478;

void ExpectCleanLog(const SGameResult& run)
{
    EXPECT_EQ(0, run.status) << run.driver << run.log;
    for (const char* step : {"Velisto demo: title", "Velisto demo: saved", "Velisto demo: the end"})
        EXPECT_NE(std::string::npos, run.log.find(step)) << step << "\n" << run.driver << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("ラインタグ")) << "no text line is taken for a line tag\n" << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("未知のタグ")) << "the demo uses only tags the engine has\n" << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("あふれました")) << "every page fits its window\n" << run.log;
}

TEST(DemoGame, PlaysItselfToTheEndAndMatchesTheGoldens)
{
    CTempDir data;
    const SGameResult run = PlayGame({kDemo, data / "xdg", {}, "", 120});
    ExpectCleanLog(run);
    const std::string saves = data / "xdg/velisto-demo/";
    EXPECT_TRUE(std::filesystem::exists(saves + "demo.dat"));
    if (!HasGoldenFont()) GTEST_SKIP() << "IPAGothic is not installed: the text would not match the goldens";
    for (const char* shot : {"demo_thumb", "demo_last"}) {
        CSurface surface;
        if (!ReadScreenShot(saves + shot + ".png", surface))
            CheckGolden(kGolden + shot + ".png", surface, kGoldenTolerance);
    }
}

TEST(DemoGame, TitleButtonsStartAndLoadTheSlotSavedMidPage)
{
    if (!CanClickHeadless()) GTEST_SKIP() << "xvfb-run and xdotool are needed";
    CTempDir data;
    const std::string saves = data / "xdg/velisto-demo/";
    const SGameResult first = PlayGame({kDemo, data / "xdg", {{"Velisto demo: title", kStartX, kStartY}}, "", 120});
    ExpectCleanLog(first);
    EXPECT_NE(std::string::npos, first.log.find("Velisto demo: start chosen")) << first.driver << first.log;
    // The shot taken just after saving; the next run takes it again just after loading.
    std::filesystem::rename(saves + "demo_thumb.png", data / "saved.png");

    const SGameResult second = PlayGame({kDemo, data / "xdg", {{"Velisto demo: title", kLoadX, kLoadY}}, "", 120});
    ExpectCleanLog(second);
    EXPECT_EQ(std::string::npos, second.log.find("Velisto demo: start chosen")) << second.log;
    EXPECT_NE(std::string::npos, second.log.find("[load file=\"demo.dat\"")) << second.driver << second.log;
    // The game goes on from the slot, so the first scene's opening never runs.
    EXPECT_EQ(std::string::npos, second.log.find("[lydel id=\"menu\"]")) << second.log;
    CSurface loaded;
    if (!ReadScreenShot(saves + "demo_thumb.png", loaded)) CheckGolden(data / "saved.png", loaded, kSameBuildTolerance);
}

} // namespace
} // namespace velisto::test

namespace velisto::test {
namespace {

// The stage's choice of renderer: the GPU one on a driver with GL, the software one where GL is missing
// (the other games run with the switch that asks for it); the demo reaches its end on each.
TEST(DemoGame, RunsOnTheRendererTheDriverAllows)
{
    const struct {
        const char* name;
        const char* environment;
        const char* line;
    } cases[] = {
        // Mesa unloads its driver at exit and leaves blocks LeakSanitizer can only place in an unknown
        // module, which no suppression can name: leaks are not checked in this one run.
        {"offscreen driver with GL", "ASAN_OPTIONS=detect_leaks=0", "velisto: GPU renderer (OpenGL"},
        {"dummy driver without GL", "SDL_VIDEODRIVER=dummy",
         "velisto: software renderer; the GPU renderer cannot start"},
    };
    for (const auto& c : cases) {
        CTempDir data;
        SGamePlay play{kDemo, data / "xdg", {}, c.environment, 120};
        play.gpu = true;
        const SGameResult run = PlayGame(play);
        EXPECT_EQ(0, run.status) << c.name << "\n" << run.log;
        EXPECT_NE(std::string::npos, run.log.find(c.line)) << c.name << "\n" << run.log;
        EXPECT_NE(std::string::npos, run.log.find("Velisto demo: the end")) << c.name << "\n" << run.log;
    }
}

} // namespace
} // namespace velisto::test
