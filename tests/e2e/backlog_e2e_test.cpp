// The real executable under Xvfb: a game reads eight pages, opens its scrolling backlog with the mouse wheel,
// scrolls it with the wheel (back by [lyprop], forward by a tween), closes it with a right click and reads on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/game_runner.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

constexpr int kScrolledTolerance = 4;
const std::string kBacklogData = std::string(VELISTO_TEST_DATA) + "/backlog_e2e/";

// Written as a game's author would: the wheel handlers are the game's own key events; the list is a layer
// named "log" so that it sorts above the background "bg"; the message window hides while the list shows.
// The shots wait for what they show: the text revealed, and the list laid out at its new place by the
// frame that [trans type=0] waits for.
const char* const kBacklogGame = R"([fontdefault left=8 top=106 width=224 height=52 size=14 color=0xFFFFFF]
[fontinit]
[lyc id=bg width=240 height=160 color=203048]
[flip]
[backlog allow=0]
[backloglayer id=log set_margin_top=6 set_margin_middle=4 set_margin_bottom=6]
一ページ目です。[wait time=20][rp]
二ページ目は長めの文章で、二行目まで続きます。[wait time=20][rp]
三ページ目。[wait time=20][rp]
四ページ目です。[rt]改行もあります。[wait time=20][rp]
五ページ目。[wait time=20][rp]
六ページ目の文章です。[wait time=20][rp]
七ページ目は、また二行にわたる文章になります。[wait time=20][rp]
八ページ目。[wait time=20][rp]
[setonpush key=136 label=openlog call=1]
[debugprint data=reading]
最後のページです。[@]
[rp]
[debugprint data=goes-on]
続きのページ。[wait scenario=1]
[takess][savess file=shots/after]
[debugprint data=finished]
[exit]

*openlog
[lyprop id=~ visible=0]
[backloglayer bind=1]
[flip]
[setonpush key=136 label=older]
[setonpush key=137 label=newer]
[setonpush key=2 label=closelog]
[wait time=100]
[var name=info system=get_layer_info id=log]
[backloglayer get_scroll_max=limit]
[debugprint data=opened-at][debugprint data=$info.top]
[debugprint data=limit][debugprint data=$limit]
[debugprint data=opened]
[stop]

*older
[var name=info system=get_layer_info id=log]
[var name=to data=$info.top+48]
[lyprop id=log top=$to]
[trans type=0]
[takess][savess file=shots/scrolled]
[var name=info system=get_layer_info id=log]
[backloglayer get_displayed_page_min=first get_displayed_page_max=last]
[debugprint data=scrolled-to][debugprint data=$info.top]
[debugprint data=first][debugprint data=$first]
[debugprint data=last][debugprint data=$last]
[debugprint data=scrolled]
[stop]

*newer
[var name=info system=get_layer_info id=log]
[var name=to data=$info.top-96]
[lytween id=log param=top from=$info.top to=$to time=150 ease=easeout_quad sync=1]
[var name=info system=get_layer_info id=log]
[debugprint data=newer-at][debugprint data=$info.top]
[debugprint data=newer]
[stop]

*closelog
[backloglayer bind=0]
[lyprop id=~ visible=1]
[flip]
[delonpush key=137]
[delonpush key=2]
[setonpush key=136 label=openlog call=1]
[debugprint data=closed]
[return]
)";

// The text of the debug print that follows the print of label (trace lines of tags are passed over).
std::string PrintedAfter(const std::string& log, const std::string& label)
{
    const std::string mark = "): " + label + "\n";
    std::size_t at = log.find(mark);
    if (at == std::string::npos) return "(no " + label + ")";
    for (at = log.find("): ", at + mark.size()); at != std::string::npos; at = log.find("): ", at)) {
        at += 3;
        if (log.compare(at, 1, "[") != 0) return log.substr(at, log.find('\n', at) - at);
    }
    return "(nothing after " + label + ")";
}

// Text is white on the dark blue screen: a pixel with a bright green channel is a piece of a glyph.
int BrightPixels(CSurface& shot, int top, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < shot.GetWidth(); ++x)
            if ((static_cast<std::uint32_t>(shot.GetPixel(TPoint<int>(x, y))) >> 8 & 0xFF) > 128) ++count;
    return count;
}

TEST(BacklogE2eTest, WheelOpensScrollsAndClosesTheScrollingBacklog)
{
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    VELISTO_REQUIRE(HasGoldenFont(), "the IPAGothic font (fonts-ipafont-gothic)");
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 240, 160);
    WriteFileBytes(dir / "game/main.iet", kBacklogGame);

    SGamePlay play{dir / "game", dir / "xdg", {}, "", 60};
    play.clicks = {{"): reading", 120, 80, -1, -1, 4},
                   {"): opened", 120, 80, -1, -1, 4},
                   {"): scrolled", 120, 80, -1, -1, 5},
                   {"): newer", 120, 80, -1, -1, 3},
                   {"): closed", 120, 80}};
    const SGameResult run = PlayGame(play);
    EXPECT_EQ(0, run.status) << run.driver << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("指定されたレイヤーが見つかりません")) << run.log;

    // Eight pages do not fit: the list opens scrolled to its end, and one notch moves it 48 pixels back.
    const int limit = std::atoi(PrintedAfter(run.log, "limit").c_str());
    EXPECT_LT(limit, -48) << run.log;
    EXPECT_EQ(std::to_string(limit), PrintedAfter(run.log, "opened-at")) << run.log;
    EXPECT_EQ(std::to_string(limit + 48), PrintedAfter(run.log, "scrolled-to")) << run.log;
    // Pages 2 to 6 are in view: the third page came in at the top and the newest left at the bottom.
    EXPECT_EQ("2", PrintedAfter(run.log, "first")) << run.log;
    EXPECT_EQ("6", PrintedAfter(run.log, "last")) << run.log;

    EXPECT_EQ(std::to_string(limit), PrintedAfter(run.log, "newer-at"))
        << "a tween past the end of the list stops at its end\n"
        << run.log;

    CSurface scrolled;
    ASSERT_FALSE(ReadScreenShot(dir / "game/shots/scrolled.png", scrolled)) << run.log;
    CheckGolden(kBacklogData + "scrolled.png", scrolled, kScrolledTolerance);

    // After the close the game reads on: only its message window shows text.
    const std::size_t closed = run.log.find("): closed\n");
    const std::size_t goesOn = run.log.find("): goes-on\n");
    EXPECT_NE(std::string::npos, closed) << run.log;
    EXPECT_LT(closed, goesOn) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("): finished\n")) << run.log;
    CSurface after;
    ASSERT_FALSE(ReadScreenShot(dir / "game/shots/after.png", after)) << run.log;
    EXPECT_EQ(0, BrightPixels(after, 0, 100)) << "no page of the list is left";
    EXPECT_GT(BrightPixels(after, 100, 160), 20) << "the message window shows again";
}

} // namespace
} // namespace velisto::test
