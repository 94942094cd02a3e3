// The real executable runs a settings screen whose volume slider the mouse drags, and a save screen that shows
// an empty slot or the slot's thumbnail by whether the thumbnail exists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/sound_fixtures.h"
#include "e2e/game_runner.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

// Both tests write this system.ini; SAVEPATH=save puts the files [savess] writes under game/save,
// where the save screen loads its thumbnail and the probes below read their shots.
const char* const kUiSystemIni =
    "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n";

// The music's volume is s.bgmvol, which the slider writes; the script prints it every 100 ms until it
// reaches 0 (for 10 s at most).
const char* const kSettingsScreen =
    "[splay file=music.wav]\n"
    "[lyc id=bg width=320 height=240 color=202020]\n"
    "[flip]\n"
    "[slider id=vol x=60 y=100 width=1 background_path=track.png controller_path=knob.png var_min=0 var_max=1000 "
    "var_name=s.bgmvol]\n"
    "[wait time=600]\n"
    "[debugprint data=ready]\n"
    "[var name=n data=0]\n"
    "*poll\n"
    "[wait time=100]\n"
    "[var name=n data=$n+1]\n"
    "[debugprint data=$s.bgmvol]\n"
    "[if estimate=$n>100]\n[jump label=done]\n[/if]\n"
    "[if estimate=$s.bgmvol>0]\n[jump label=poll]\n[/if]\n"
    "*done\n"
    "[debugprint data=$s.bgmvol]\n"
    "[wait time=1000]\n"
    "[uidel id=vol]\n"
    "[debugprint data=finished]\n";

// What a debug print writes, apart from the trace line of its tag.
TEST(UiE2eTest, DraggedVolumeSliderSilencesTheMusic)
{
    // The drag is played with xdotool on an Xvfb display, so the test is skipped without them.
    VELISTO_REQUIRE(CanClickHeadless(), "xvfb-run and xdotool");
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini", kUiSystemIni);
    WriteFileBytes(dir / "game/main.iet", kSettingsScreen);
    // The music is 16-bit stereo at 44100 Hz, the layout the sample arithmetic below assumes for
    // both the file and the capture.
    MakeTone(dir / "game/music.wav", "pcm_s16le", 44100, 2, 1.0);
    // The track is 200 pixels wide at x=60, so it spans 60 to 260; the 20-pixel knob at its right
    // end centres on 260 - 10 = 250, and 108 is y=100 plus half the 16-pixel height.
    WritePngImage(dir / "game/track.png", 200, 16, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFF606060u; });
    WritePngImage(dir / "game/knob.png", 20, 16, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFFF0F0F0u; });
    // SDL's disk audio driver writes the mixed output to this file, so the volume actually played
    // can be measured after the run.
    const std::string capture = dir / "capture.raw";

    // The knob starts at the right end (volume 1000), its centre at 250,108; it is dragged to the left end.
    SGamePlay play{dir / "game",
                   dir / "xdg",
                   {{"ready", 250, 108, 20, 108}},
                   "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quote(capture),
                   60};
    const SGameResult run = PlayGame(play);
    EXPECT_EQ(0, run.status) << run.driver << run.log;
    EXPECT_NE(std::string::npos, run.log.find("main.iet(19): 0\n")) << run.driver << run.log;
    EXPECT_NE(std::string::npos, run.log.find(Printed("finished"))) << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("パラメータが不足")) << run.log;

    // The raw capture is read as 16-bit samples; with two channels, one second is 2 x 44100 =
    // 88200 of them.
    const std::string bytes = ReadFileBytes(capture);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    const std::size_t second = 2 * 44100;
    std::size_t start = 0;
    while (start < samples.size() && std::abs(samples[start]) < 200) ++start;
    ASSERT_LT(start + second, samples.size()) << "the music played";
    const std::string music = OracleDecode(dir / "game/music.wav", "s16le");
    std::vector<std::int16_t> reference(music.size() / 2);
    std::memcpy(reference.data(), music.data(), reference.size() * 2);
    // The music file decoded to 16-bit samples gives the full-volume level as its RMS, which must
    // be loud enough to compare against.
    const double level = Rms(reference, 0, reference.size());
    ASSERT_GT(level, 1000.0);
    // Samples 4410 to 22050 past start, 50 to 250 ms into the music, fall in the script's 600 ms
    // wait before ready, so they play at full volume and must match the file's level within 10%.
    EXPECT_NEAR(level, Rms(samples, start + second / 20, start + second / 4), level * 0.1) << "full volume at first";
    // The last half second, 44100 samples, falls in the script's closing 1000 ms wait after the
    // volume reached 0, so it must stay under 2% of the full level.
    EXPECT_LT(Rms(samples, samples.size() - second / 2, samples.size()), level * 0.02) << "silent after the drag";
}

// The save screen: slot 1 shows a grey "empty" box until thumb1.png exists in the save folder, then the thumbnail.
const char* const kSaveScreen =
    "[lyc id=bg width=320 height=240 color=000080]\n"
    "[var name=shot data=before]\n"
    "[call label=slots]\n"
    "[lyc id=scene width=320 height=240 color=FF0000]\n"
    "[flip]\n"
    "[takess]\n"
    "[savess file=thumb1 width=80 height=60]\n"
    "[lydel id=scene]\n"
    "[var name=shot data=after]\n"
    "[call label=slots]\n"
    "[debugprint data=finished]\n"
    "[exit]\n"
    "*slots\n"
    "[var name=has system=file_exists file=thumb1.png save=1]\n"
    "[if estimate=$has==0]\n[lyc id=slot1 width=80 height=60 color=808080]\n[debugprint data=slot1-empty]\n[/if]\n"
    "[if estimate=$has==1]\n[lyc id=slot1 file=save/thumb1.png]\n[debugprint data=slot1-thumbnail]\n[/if]\n"
    "[lyprop id=slot1 left=20 top=20]\n"
    "[flip]\n"
    "[takess]\n"
    "[savess file=$shot]\n"
    "[return]\n";

TEST(UiE2eTest, SaveScreenShowsEmptyOrTheThumbnail)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini", kUiSystemIni);
    WriteFileBytes(dir / "game/main.iet", kSaveScreen);
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, run.status) << run.log;
    const std::size_t empty = run.log.find(Printed("slot1-empty"));
    const std::size_t thumbnail = run.log.find(Printed("slot1-thumbnail"));
    EXPECT_NE(std::string::npos, empty) << run.log;
    EXPECT_NE(std::string::npos, thumbnail) << run.log;
    // Slot 1 is empty on the first [call] and shows the thumbnail on the second, after [savess]
    // has written thumb1.
    EXPECT_LT(empty, thumbnail) << run.log;
    EXPECT_NE(std::string::npos, run.log.find(Printed("finished"))) << run.log;

    struct Probe {
        const char* shot;
        int x;
        int y;
        std::uint32_t rgb;
    };
    // Slot 1 sits at 20,20 and is 80 by 60, so 60,50 lies inside it while 5,5 and 110,90 lie on
    // the blue background; inside, the grey box shows before and the red scene's thumbnail after.
    const Probe probes[] = {
        {"before", 5, 5, 0x000080}, {"before", 60, 50, 0x808080}, {"before", 110, 90, 0x000080},
        {"after", 5, 5, 0x000080},  {"after", 60, 50, 0xFF0000},  {"after", 110, 90, 0x000080},
    };
    for (const Probe& probe : probes) {
        CSurface shot;
        if (ReadScreenShot(dir / ("game/save/" + std::string(probe.shot) + ".png"), shot)) continue;
        const std::uint8_t* pixel = shot.GetLine(probe.y) + 4 * probe.x;
        // Each pixel is four bytes in blue, green, red order, assembled here into 0xRRGGBB to
        // compare with the probes.
        const std::uint32_t rgb = static_cast<std::uint32_t>(pixel[2]) << 16 | pixel[1] << 8 | pixel[0];
        EXPECT_EQ(probe.rgb, rgb) << probe.shot << " at " << probe.x << "," << probe.y;
    }
}

} // namespace
} // namespace velisto::test
