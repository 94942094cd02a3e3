// The real executable on the GPU renderer under Xvfb asks [dialog] questions; real keys, clicks and typed text answer them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/game_runner.h"
#include "support/requirement.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

// A 640 x 360 game. A one-line question is 240 x 80 in the middle: its client area starts at 200, 140, OK
// lies at 210..309, 180..209 and Cancel at 330..429, 180..209 (window pixels: the window has the game's size).
const char* const kDialogScript = "[debugprint data=ask1]\n"
                                  "[dialog title=Question message=\"Go on?\" varname=yes]\n"
                                  "[debugprint data=answer1]\n"
                                  "[debugprint data=$yes]\n"
                                  "[debugprint data=ask2]\n"
                                  "[dialog title=Question message=\"Go on?\" varname=yes]\n"
                                  "[debugprint data=answer2]\n"
                                  "[debugprint data=$yes]\n"
                                  "[debugprint data=ask3]\n"
                                  "[dialog title=\"Your name\" message=\"\" textfield=name varname=yes]\n"
                                  "[debugprint data=answer3]\n"
                                  "[debugprint data=$name]\n"
                                  "[debugprint data=ask4]\n"
                                  "[dialog title=名前 message=\"\" textfield=name textfieldsize=2]\n"
                                  "[debugprint data=answer4]\n"
                                  "[debugprint data=$name]\n"
                                  "[debugprint data=done]\n";

// The value printed next after the print of `marker`; the trace lines of the tags are skipped.
std::string DialogPrintedAfter(const std::string& log, const std::string& marker)
{
    std::size_t at = log.find(Printed(marker));
    if (at == std::string::npos) return "(no " + marker + ")";
    for (at = log.find('\n', at); at != std::string::npos && at + 1 < log.size(); at = log.find('\n', at + 1)) {
        const std::size_t end = log.find('\n', at + 1);
        const std::string line = log.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        const std::size_t value = line.find("): ");
        if (value != std::string::npos && line.compare(value + 3, 1, "[") != 0) return line.substr(value + 3);
    }
    return "(nothing after " + marker + ")";
}

TEST(DialogE2eTest, KeysClicksAndTypedTextAnswerTheDialogWhileTheGameWaits)
{
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    VELISTO_REQUIRE(CanShootWindows(), "ImageMagick's import");
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 640, 360);
    WriteFileBytes(dir / "game/main.iet", kDialogScript);
    const std::string log = dir / "log.txt";
    const std::string shot = dir / "open.png";
    // Each question is answered a second after it was printed, well past the dialog's guard time; before
    // that the game must still be waiting.
    const std::string script = BackgroundGameOnX(dir.Path(), log) +
        "ask() {\n"
        "  printed \"$1\" || return 1\n"
        "  id=$(timeout 20 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
        "  xdotool windowfocus --sync \"$id\"; sleep 1\n"
        "  logged \"): $2\" && echo \"$2 came before an answer\"\n"
        "  return 0\n"
        "}\n"
        "click() { xdotool mousemove --window \"$id\" $1 $2; sleep 0.3; xdotool click 1; }\n"
        "if ask ask1 answer1; then xdotool key Return; fi\n"
        "if ask ask2 answer2; then click 380 195; fi\n"
        "if ask ask3 answer3; then xdotool type --delay 50 'Hi there'; sleep 0.5; import -window \"$id\" " +
        Quote(shot) +
        "; xdotool key Tab Return; fi\n"
        "if ask ask4 answer4; then\n" +
        TypeCommand("日本語") +
        "  sleep 0.5; xdotool key Return\nfi\n"
        "wait $pid; echo \"status $?\"\n";
    WriteFileBytes(dir / "drive.sh", script);
    const std::string driver = RunDriveScriptOnX(dir.Path());
    const std::string text = ReadFileBytes(log);
    ASSERT_NE(std::string::npos, driver.find("status 0")) << driver << text;
    // The software renderer shows the dialog in the stage tests.
    EXPECT_NE(std::string::npos, text.find("velisto: GPU renderer")) << text;
    EXPECT_EQ(std::string::npos, driver.find("came before an answer")) << driver;
    EXPECT_EQ("1", DialogPrintedAfter(text, "answer1")) << "Enter answers OK\n" << text;
    EXPECT_EQ("0", DialogPrintedAfter(text, "answer2")) << "a click on Cancel\n" << text;
    EXPECT_EQ("Hi there", DialogPrintedAfter(text, "answer3")) << "Tab moves to OK, Enter answers\n" << text;
    EXPECT_EQ("日本", DialogPrintedAfter(text, "answer4")) << "cut to two characters\n" << text;
    EXPECT_NE(std::string::npos, text.find(Printed("done"))) << text;

    // The open input dialog, as the window showed it: the answer box holds dark text on white.
    CSurface open;
    if (ReadScreenShot(shot, open)) return;
    ASSERT_EQ(640, open.GetWidth());
    int dark = 0;
    for (int y = 150; y < 170; ++y)
        for (int x = 210; x < 430; ++x)
            if ((open.GetPixel(TPoint<int>(x, y)) & 0xFF) < 0x60) ++dark;
    EXPECT_GT(dark, 20) << "typed text is drawn in the answer box";
    EXPECT_EQ(0x2B4F81u, static_cast<std::uint32_t>(open.GetPixel(TPoint<int>(420, 125))) & 0xFFFFFFu)
        << "the title strip above the client area";
    EXPECT_EQ(0xFFFFFFu, static_cast<std::uint32_t>(open.GetPixel(TPoint<int>(420, 160))) & 0xFFFFFFu)
        << "the answer box";
}

} // namespace
} // namespace velisto::test
