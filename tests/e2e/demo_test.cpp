// The bundled demo game, played headless: by itself to its end, and with clicks on its title buttons,
// where "Load" brings back the slot saved mid-page and the screen looks as it did when it was saved, and
// through every menu entry with the mouse and the keyboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/game_runner.h"
#include "support/requirement.h"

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
constexpr int kStartX = 270, kStartY = 408, kLoadX = 270, kLoadY = 478, kNameX = 530, kNameY = 408, kSettingsX = 530,
              kSettingsY = 478;

// A copy of the demo in DIR whose timed waits that go on to these labels last a minute: a player's click,
// however late a busy machine sends it, comes before the wait picks for the player.
std::string PatientDemo(const std::filesystem::path& dir, const std::vector<std::string>& labels)
{
    const std::filesystem::path game = dir / "demo";
    std::filesystem::copy(kDemo, game, std::filesystem::copy_options::recursive);
    std::string script = ReadFileBytes(game / "main.iet");
    for (const std::string& label : labels) {
        const std::string wait = "[calllua function=demo_timed label=" + label + " time=";
        const std::size_t at = script.find(wait);
        EXPECT_NE(std::string::npos, at) << wait;
        if (at == std::string::npos) continue;
        const std::size_t time = at + wait.size();
        script.replace(time, script.find_first_not_of("0123456789", time) - time, "60000");
    }
    WriteFileBytes(game / "main.iet", script);
    return game;
}

void ExpectCleanLog(const SGameResult& run)
{
    EXPECT_EQ(0, run.status) << run.driver << run.log;
    for (const char* step : {"Velisto demo: title", "Velisto demo: saved", "Velisto demo: choose",
                             "Velisto demo: backlog", "Velisto demo: the end"})
        EXPECT_NE(std::string::npos, run.log.find(step)) << step << "\n" << run.driver << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("ラインタグ")) << "no text line is taken for a line tag\n" << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("未知のタグ")) << "the demo uses only tags the engine has\n" << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("あふれました")) << "every page fits its window\n" << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("[Lua]")) << "the menu's Lua runs without an error\n" << run.log;
}

TEST(DemoGame, PlaysItselfToTheEndAndMatchesTheGoldens)
{
    CTempDir data;
    const SGameResult run = PlayGame({kDemo, data / "xdg", {}, "", 120});
    ExpectCleanLog(run);
    for (const char* step : {"Velisto demo: name entry", "Velisto demo: settings"})
        EXPECT_EQ(std::string::npos, run.log.find(step)) << "only a player opens " << step << "\n" << run.log;
    // Untouched, every choice goes on by itself, and the opening movie gives the game back.
    std::size_t at = 0;
    for (const char* step :
         {"nobody chose, going on to opening", "Velisto demo: opening over", "nobody chose, going on to choice_movie",
          "Velisto demo: chose the movie", "Velisto demo: the end"}) {
        at = run.log.find(step, at);
        ASSERT_NE(std::string::npos, at) << "in order: " << step << "\n" << run.log;
    }
    const std::string saves = data / "xdg/velisto-demo/";
    EXPECT_TRUE(std::filesystem::exists(saves + "demo.dat"));
    VELISTO_REQUIRE(HasGoldenFont(), "the IPAGothic font (the goldens' text is drawn with it)");
    for (const char* shot : {"demo_thumb", "demo_last"}) {
        CSurface surface;
        if (!ReadScreenShot(saves + shot + ".png", surface))
            CheckGolden(kGolden + shot + ".png", surface, kGoldenTolerance);
    }
}

TEST(DemoGame, TitleButtonsStartAndLoadTheSlotSavedMidPage)
{
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    CTempDir data;
    const std::string saves = data / "xdg/velisto-demo/";
    // After the click, Ctrl held down from the shot taken by the save up to the choice skips the scenes.
    const auto clicksThenSkip = [](int x, int y) {
        SClick down{"[savess file=\"demo_thumb\"]"};
        down.command = "  sleep 0.3\n  xdotool keydown Control_L";
        SClick up{"Velisto demo: choose"};
        up.command = "  xdotool keyup Control_L";
        return std::vector<SClick>{{"Velisto demo: title", x, y}, down, up};
    };
    const std::string demo = PatientDemo(data.Path(), {"opening"});
    const SGameResult first = PlayGame({demo, data / "xdg", clicksThenSkip(kStartX, kStartY), "", 120});
    ExpectCleanLog(first);
    EXPECT_NE(std::string::npos, first.log.find("Velisto demo: start chosen")) << first.driver << first.log;
    // The shot taken just after saving; the next run takes it again just after loading.
    std::filesystem::rename(saves + "demo_thumb.png", data / "saved.png");

    const SGameResult second = PlayGame({demo, data / "xdg", clicksThenSkip(kLoadX, kLoadY), "", 120});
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

namespace velisto::test {
namespace {

// The debug print that follows the one of label (trace lines of tags are passed over).
std::string DemoPrintedAfter(const std::string& log, const std::string& label)
{
    std::size_t at = log.find("): " + label + "\n");
    if (at == std::string::npos) return "(no " + label + ")";
    for (at = log.find("): ", at + label.size() + 4); at != std::string::npos; at = log.find("): ", at)) {
        at += 3;
        if (log.compare(at, 1, "[") != 0) return log.substr(at, log.find('\n', at) - at);
    }
    return "(nothing after " + label + ")";
}

// A player under Xvfb goes through the menu: types a name and confirms it in the dialog, turns the music
// down on its slider and switches the full-screen mode, then starts, skips to the choice, picks a link
// to the backlog and clicks the voiced page there.
TEST(DemoGame, PlayerTypesANameMovesASliderAndPicksALink)
{
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    CTempDir data;
    SClick name{"Velisto demo: name entry"};
    // Past the text box's Enter guard: the default name is erased and another typed.
    name.command = "  sleep 1.2\n  xdotool mousemove --window \"$id\" 400 560; sleep 0.3\n"
                   "  xdotool key BackSpace BackSpace BackSpace BackSpace\n  xdotool type --delay 100 Taro\n"
                   "  sleep 0.3\n  xdotool key Return";
    SClick keep{"Velisto demo: keep the name?"};
    keep.command = "  xdotool windowfocus --sync \"$id\"; sleep 1\n  xdotool key Return";
    // "Start", then Ctrl held down skips the scenes up to the choice.
    SClick start{"Velisto demo: choice 3 ", kStartX, kStartY};
    start.command = ClickCommands(start) + "  sleep 0.3\n  xdotool keydown Control_L";
    // The choice's second link, on the window's last line; the demo says "choose" once it is written.
    SClick link{"Velisto demo: choose", 520, 548};
    link.command = "  xdotool keyup Control_L\n" + ClickCommands(link);
    // The first page of the backlog's list holds the voice; the list waits for it once it has scrolled in.
    SClick voice{"goes on to backlog_close", 200, 48};
    voice.command = "  sleep 1\n" + ClickCommands(voice);
    const std::vector<SClick> clicks = {
        {"Velisto demo: title", kNameX, kNameY},
        name,
        keep,
        {"Velisto demo: choice 2 ", kSettingsX, kSettingsY},
        // The music knob from the right end of its track to the left.
        {"Velisto demo: settings", 560, 310, 250, 310},
        {"Velisto demo: settings", 400, 438},
        {"Velisto demo: now ", 400, 508},
        start,
        link,
        voice,
    };
    // No wait of the demo goes on for the player, so each step the test looks for is the player's.
    const std::string demo = PatientDemo(data.Path(), {"opening", "choice_movie", "backlog_close"});
    const SGameResult run = PlayGame({demo, data / "xdg", clicks, "ASAN_OPTIONS=detect_leaks=0", 120});
    ExpectCleanLog(run);
    EXPECT_EQ("Taro", DemoPrintedAfter(run.log, "Velisto demo: name")) << run.driver << run.log;
    EXPECT_EQ("1", DemoPrintedAfter(run.log, "Velisto demo: kept")) << "Enter answers OK\n" << run.log;
    EXPECT_EQ("0", DemoPrintedAfter(run.log, "Velisto demo: music volume")) << run.driver << run.log;
    // Xvfb has no window manager to grant full screen, so the switch may leave the window as it was.
    EXPECT_NE(std::string::npos, run.log.find("[exec command=\"fullscreen\"]")) << run.driver << run.log;
    EXPECT_NE(std::string::npos, run.log.find("Velisto demo: start chosen")) << run.driver << run.log;
    EXPECT_NE(std::string::npos, run.log.find("Velisto demo: chose the log")) << run.driver << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("Velisto demo: chose the movie")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("Velisto demo: voice replayed")) << run.driver << run.log;
}

} // namespace
} // namespace velisto::test
