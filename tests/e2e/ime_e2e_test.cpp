// The real executable under Xvfb: [ime] opens a text field over the game, keys typed into it fill the variable,
// the script waits until Enter, and the field stays over its rectangle when the window is resized.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/game_runner.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

const char* const kImeSystemIni =
    "[WINDOWS]\nWIDTH=640\nHEIGHT=480\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nRESIZABLE=1\n";

// A field shows what was typed at the frame after the one it got the text in: the game says so once a
// name has stayed two frames, and only then is the window shot.
const char* const kImeNameEntry = "[lua]\n"
                                  "function field_watch(obj, t)\n"
                                  "  watched = t.var\n"
                                  "  shown = nil\n"
                                  "  frames = 0\n"
                                  "  obj:setEventHandler{onEnterFrame = 'field_tick'}\n"
                                  "end\n"
                                  "function field_tick(obj)\n"
                                  "  local text = tostring(obj:var(watched))\n"
                                  "  if text ~= shown then shown = text; frames = 0; return end\n"
                                  "  frames = frames + 1\n"
                                  "  if frames == 2 then obj:debug('field shows ' .. text .. '.') end\n"
                                  "end\n"
                                  "[/lua]\n"
                                  "[lyc id=bg width=640 height=480 color=204060]\n"
                                  "[flip]\n"
                                  "[wait time=300]\n"
                                  "[calllua function=field_watch var=name]\n"
                                  "[debugprint data=ask-ascii]\n"
                                  "[ime type=field left=100 top=200 width=300 height=32 varname=name]\n"
                                  "[debugprint data=got-ascii]\n"
                                  "[debugprint data=$name]\n"
                                  "[calllua function=field_watch var=name2]\n"
                                  "[debugprint data=ask-japanese]\n"
                                  "[ime type=field left=100 top=200 width=300 height=32 varname=name2]\n"
                                  "[debugprint data=got-japanese]\n"
                                  "[debugprint data=$name2]\n";

// "山田" in UTF-8.
constexpr const char* kImeE2eYamada = "\xE5\xB1\xB1\xE7\x94\xB0";

// Past the field's Enter guard, types the text; once the game shows it, saves what the window shows and
// presses Enter.
std::vector<SClick> ImeTypeAndShoot(const std::string& ask, const std::string& text, const std::string& shot,
                                    const std::string& before = {})
{
    SClick type{ask};
    type.command =
        before + "  sleep 1.2\n  xdotool mousemove --window \"$id\" 320 400; sleep 0.3\n" + TypeCommand(text, 150);
    SClick enter{"field shows " + text + "."};
    enter.command = "  import -window \"$id\" " + Quote(shot) + "\n  xdotool key Return";
    return {type, enter};
}

// The field's box: its frame is dark, its inside white, the game's background blue around it.
void ExpectImeFieldAt(const std::string& path, int left, int top, int width, int height, const char* name)
{
    CSurface shot;
    if (ReadScreenShot(path, shot)) return;
    const auto rgb = [&](int x, int y) {
        return static_cast<std::uint32_t>(shot.GetPixel(TPoint<int>(x, y))) & 0xFFFFFFu;
    };
    const int middle = top + height / 2;
    EXPECT_EQ(rgb(left - 3, middle), 0x204060u) << name << ": left of the field";
    EXPECT_EQ(rgb(left + width + 2, middle), 0x204060u) << name << ": right of the field";
    EXPECT_EQ(rgb(left + width / 2, top - 3), 0x204060u) << name << ": above the field";
    EXPECT_NE(rgb(left + 1, middle), 0x204060u) << name << ": the frame's left edge";
    EXPECT_EQ(rgb(left + width - 4, top + 3), 0xFFFFFFu) << name << ": inside the field";
    // The text's first characters, left of the caret: about one line height wide.
    int dark = 0;
    for (int y = top + 2; y < top + height - 2; ++y)
        for (int x = left + 2; x < left + height; ++x) dark += rgb(x, y) < 0x404040u ? 1 : 0;
    EXPECT_GT(dark, 50) << name << ": the typed text is drawn";
}

TEST(ImeE2eTest, FieldCollectsTypedNamesAndFollowsAResize)
{
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    VELISTO_REQUIRE(CanShootWindows(), "ImageMagick's import");
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini", kImeSystemIni);
    WriteFileBytes(dir / "game/main.iet", kImeNameEntry);
    std::vector<SClick> clicks = ImeTypeAndShoot("ask-ascii", "Taro", dir / "ascii.png");
    for (SClick& click : ImeTypeAndShoot("ask-japanese", kImeE2eYamada, dir / "japanese.png",
                                         "  xdotool windowsize \"$id\" 960 720\n  sleep 0.8\n"))
        clicks.push_back(std::move(click));
    // Only the GPU renderer follows a resize. Mesa unloads its driver at exit and leaves blocks LeakSanitizer
    // can only place in an unknown module: leaks are not checked in this run.
    SGamePlay play{dir / "game", dir / "xdg", clicks, "ASAN_OPTIONS=detect_leaks=0", 60};
    play.gpu = true;
    const SGameResult run = PlayGame(play);
    EXPECT_EQ(0, run.status) << run.driver << run.log;
    const std::size_t asked = run.log.find(Printed("ask-ascii"));
    const std::size_t got = run.log.find(Printed("got-ascii"));
    ASSERT_NE(std::string::npos, got) << run.driver << run.log;
    EXPECT_LT(asked, got);
    EXPECT_NE(std::string::npos, run.log.find(Printed("Taro"), got)) << run.log;
    EXPECT_NE(std::string::npos, run.log.find(Printed(kImeE2eYamada))) << run.log;
    ExpectImeFieldAt(dir / "ascii.png", 100, 200, 300, 32, "640 x 480");
    // 1.5 times as large: the field is at 150, 300 and 450 x 48.
    ExpectImeFieldAt(dir / "japanese.png", 150, 300, 450, 48, "960 x 720");
}

} // namespace
} // namespace velisto::test
