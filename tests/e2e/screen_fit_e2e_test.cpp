// The real executable on the GPU renderer under Xvfb: full screen and back keep the game running, and the picture
// stays fitted into the window the X server really holds, in full screen and after a resize, as its pixels show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/game_runner.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

constexpr std::uint32_t kLeft = 0xFFC83278u;  // the game's left half
constexpr std::uint32_t kRight = 0xFF28A0DCu; // and its right half

// A 640 x 360 game; a window made 800 x 300 scales it by 5/6 with bars of 133 pixels left and right. Xvfb runs
// no window manager, which leaves the X window at its size while SDL reports full screen as the screen's size:
// the full-screen picture must fill the window the X server kept, not a screen-sized picture cut by it.
// After each switch the game draws its screen ([takess] draws the scene as it stands), says so, and waits
// for the driver's Enter, however long its shots take.
const char* const kFitScript = "[lyc id=bg file=bg.png]\n"
                               "[trans type=0]\n"
                               "[wait time=300]\n"
                               "[exec command=fullscreen]\n"
                               "[wait time=300]\n"
                               "[takess]\n"
                               "[debugprint data=full]\n"
                               "[wait time=600000 input=1]\n"
                               "[exec command=fullscreen]\n"
                               "[wait time=300]\n"
                               "[takess]\n"
                               "[debugprint data=windowed]\n"
                               "[wait time=600000 input=1]\n"
                               "[debugprint data=done]\n";

std::uint32_t At(CSurface& shot, int x, int y)
{
    return static_cast<std::uint32_t>(shot.GetPixel(TPoint<int>(x, y))) | 0xFF000000u;
}

// Within a few levels per channel: the picture is scaled.
bool Near(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 4) return false;
    return true;
}

constexpr int kGameWidth = 640;
constexpr int kGameHeight = 360;

// Checks a shot of any size against the game fitted into it with bars: points inside the game near its corners
// and its middle, and the middle of each bar wide enough to look at.
void ExpectFitted(CSurface& shot, const char* what)
{
    const double w = shot.GetWidth(), h = shot.GetHeight();
    const double scale = std::min(w / kGameWidth, h / kGameHeight);
    const double offsetX = (w - kGameWidth * scale) * 0.5, offsetY = (h - kGameHeight * scale) * 0.5;
    const struct {
        double x, y; // in game pixels
    } inside[] = {{12, 12}, {300, 180}, {12, 348}, {340, 180}, {628, 12}, {628, 348}};
    for (const auto& p : inside) {
        const int x = static_cast<int>(offsetX + p.x * scale), y = static_cast<int>(offsetY + p.y * scale);
        const std::uint32_t want = p.x < kGameWidth / 2 ? kLeft : kRight;
        EXPECT_TRUE(Near(want, At(shot, x, y))) << what << " " << shot.GetWidth() << "x" << shot.GetHeight() << " at "
                                                << x << ", " << y << ": " << std::hex << At(shot, x, y);
    }
    const struct {
        int x, y;
    } bars[] = {{static_cast<int>(offsetX / 2), static_cast<int>(h / 2)},
                {static_cast<int>(w - 1 - offsetX / 2), static_cast<int>(h / 2)},
                {static_cast<int>(w / 2), static_cast<int>(offsetY / 2)},
                {static_cast<int>(w / 2), static_cast<int>(h - 1 - offsetY / 2)}};
    const bool barsLeftRight = offsetX >= 4.0, barsAboveBelow = offsetY >= 4.0;
    for (int i = 0; i < 4; ++i) {
        if (!(i < 2 ? barsLeftRight : barsAboveBelow)) continue;
        EXPECT_TRUE(Near(0xFF000000u, At(shot, bars[i].x, bars[i].y)))
            << what << " bar at " << bars[i].x << ", " << bars[i].y << ": " << std::hex
            << At(shot, bars[i].x, bars[i].y);
    }
}

TEST(ScreenFitE2eTest, FullScreenAndBackKeepTheGameRunningAndAResizedWindowKeepsThePictureFitted)
{
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    VELISTO_REQUIRE(CanShootWindows(), "ImageMagick's import");
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 640, 360);
    WriteFileBytes(dir / "game/main.iet", kFitScript);
    WritePngImage(dir / "game/bg.png", 640, 360, ISurface::PIXEL_BITS_BGRX32,
                  [](int x, int) { return x < 320 ? kLeft : kRight; });
    const std::string log = dir / "log.txt";
    const std::string resized = dir / "resized.png";
    const std::string full = dir / "full.png";
    const std::string script = BackgroundGameOnX(dir.Path(), log) +
        "if printed full; then\n"
        "  id=$(timeout 20 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
        "  sleep 1; import -window \"$id\" " +
        Quote(full) +
        "\n"
        "  xdotool key Return\n"
        "fi\n"
        "if printed windowed; then\n"
        "  id=$(timeout 20 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
        "  xdotool windowsize \"$id\" 800 300; sleep 1; import -window \"$id\" " +
        Quote(resized) +
        "\n"
        "  xdotool key Return\n"
        "fi\n"
        "wait $pid; echo \"status $?\"\n";
    WriteFileBytes(dir / "drive.sh", script);
    const std::string driver = RunDriveScriptOnX(dir.Path());
    const std::string text = ReadFileBytes(log);
    ASSERT_NE(std::string::npos, driver.find("status 0")) << driver << text;
    EXPECT_NE(std::string::npos, text.find("velisto: GPU renderer")) << text;
    EXPECT_NE(std::string::npos, text.find("): done")) << "the game ran to its end\n" << text;

    CSurface fullScreen;
    ASSERT_FALSE(ReadScreenShot(full, fullScreen)) << "no shot of the full-screen window\n" << driver;
    ExpectFitted(fullScreen, "full screen");

    // Both shots are the test: a resized window that was never shot is a failure, not a pass.
    CSurface window;
    ASSERT_FALSE(ReadScreenShot(resized, window)) << "no shot of the resized window\n" << driver << text;
    ASSERT_EQ(800, window.GetWidth());
    ASSERT_EQ(300, window.GetHeight());
    const struct {
        int x, y;
        std::uint32_t want;
    } fitted[] = {{60, 150, 0xFF000000u}, {140, 20, kLeft},   {390, 150, kLeft},
                  {410, 150, kRight},     {660, 280, kRight}, {740, 150, 0xFF000000u}};
    for (const auto& p : fitted)
        EXPECT_TRUE(Near(p.want, At(window, p.x, p.y)))
            << "resized window at " << p.x << ", " << p.y << ": " << std::hex << At(window, p.x, p.y);
}

} // namespace
} // namespace velisto::test
