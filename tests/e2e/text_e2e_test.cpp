// The real executable reads three pages of Japanese text with ruby and a font change, clicked through under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "display/png_image.h"
#include "support/golden_image.h"
#include "support/memory_file.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

// The script-level test draws the same pages with the same renderer; builds with other optimisation
// settings round glyph coverage differently by up to 3 levels per channel.
constexpr int kGoldenTolerance = 4;
const std::string kData = std::string(VELISTO_TEST_DATA) + "/text_e2e/";


// Every click wait of the game first saves a screen shot and says which page it shows.
std::string WithScreenShots(std::string script)
{
    int page = 0;
    for (std::size_t at = script.find("[@]"); at != std::string::npos; at = script.find("[@]", at)) {
        const std::string n = std::to_string(++page);
        const std::string shot = "[wait time=100][takess][savess file=shots/page" + n + "][debugprint data=shown" + n + "]";
        script.insert(at, shot);
        at += shot.size() + 3;
    }
    return script;
}

TEST(TextE2eTest, ThreePagesReadWithClicksMatchTheGoldens)
{
    if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run and xdotool are needed";
    if (std::system("fc-match -f '%{file}' 'monospace:lang=ja' | xargs readlink -f | grep -q '/ipag.ttf$'") != 0)
        GTEST_SKIP() << "IPAGothic is not installed";
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini",
                   "[WINDOWS]\nWIDTH=320\nHEIGHT=160\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n");
    WriteFileBytes(dir / "game/main.iet", WithScreenShots(ReadFileBytes(kData + "main.iet")));

    const std::string log = dir / "log.txt";
    const std::string environment = "XDG_DATA_HOME=" + Quote(dir / "xdg") +
                                    " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=" +
                                    Quote(std::string(VELISTO_TEST_DATA) + "/lsan_system_libraries.supp");
    // One click per page, each once the page's screen shot is written.
    std::string drive = "set -u\n"
                        "env " + environment + " " + Quote(VELISTO_EXE) + " " + Quote(dir / "game") + " 2>" + Quote(log) +
                        " >/dev/null &\n"
                        "pid=$!\n";
    for (const char* page : {"1", "2", "3"}) {
        drive += std::string("for i in $(seq 600); do grep -q '): shown") + page + "$' " + Quote(log) +
                 " && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
                 "id=$(timeout 20 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n"
                 "xdotool mousemove --window \"$id\" 160 80\n"
                 "sleep 0.3\n"
                 "xdotool mousedown 1; sleep 0.2; xdotool mouseup 1\n";
    }
    drive += "for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
             "kill -0 $pid 2>/dev/null && echo 'still running' && kill $pid\n"
             "wait $pid\n"
             "echo \"status $?\"\n";
    WriteFileBytes(dir / "drive.sh", drive);
    const std::string out =
        RunCommand("timeout 180 xvfb-run -a -s '-screen 0 1024x768x24' sh " + Quote(dir / "drive.sh") + " 2>&1");
    const std::string err = ReadFileBytes(log);
    EXPECT_NE(std::string::npos, out.find("status 0")) << out << err;
    EXPECT_EQ(std::string::npos, out.find("still running")) << "three clicks read the game to its end\n" << out << err;
    EXPECT_EQ(std::string::npos, err.find("あふれました")) << err;

    for (const char* page : {"page1", "page2", "page3"}) {
        CMemoryFile file{ReadFileBytes(dir / ("game/shots/" + std::string(page) + ".png"))};
        CSurface shot;
        TPngTextMap texts;
        ASSERT_FALSE(CPng().Decode(&shot, file, texts)) << "no screen shot of " << page << "\n" << err;
        CheckGolden(kData + page + ".png", shot, kGoldenTolerance);
    }
}

} // namespace
} // namespace velisto::test
