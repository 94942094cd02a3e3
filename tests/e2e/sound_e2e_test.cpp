// The real executable plays music and a sound effect into SDL's disk audio driver; the capture is measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/sound_fixtures.h"
#include "e2e/game_runner.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

// A 44.1 kHz stereo tone from ffmpeg's sine source.
TEST(SoundE2eTest, MusicAndEffectReachTheAudioDevice)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini",
                   "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n");
    WriteFileBytes(dir / "game/main.iet",
                   "[splay file=music_a]\n[seplay id=hit file=hit.wav]\n[wait se=hit]\n[wait time=2000]\n"
                   "[debugprint data=finished]\n");
    MakeTone(dir / "game/music_a.wav", "pcm_s16le", 44100, 2, 0.5);
    MakeTone(dir / "game/music_b.wav", "pcm_s16le", 44100, 2, 0.5);
    MakeTone(dir / "game/hit.wav", "pcm_s16le", 44100, 2, 0.3, 1000);
    const std::string capture = dir / "capture.raw";
    const std::string command = "env XDG_DATA_HOME=" + Quote(dir / "xdg") +
        " SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quote(capture) +
        " LSAN_OPTIONS=suppressions=" + Quote(std::string(VELISTO_TEST_DATA) + "/lsan_system_libraries.supp") +
        " timeout 60 " + Quote(GameExecutable()) + " " + Quote(dir / "game") +
        " -fsr 2>&1 >/dev/null; echo \"status $?\"";
    const std::string log = RunCommand(command);
    ASSERT_NE(std::string::npos, log.find("status 0")) << log;
    EXPECT_NE(std::string::npos, log.find("finished")) << log;
    EXPECT_EQ(std::string::npos, log.find("非対応形式")) << log;

    const std::string bytes = ReadFileBytes(capture);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    const std::size_t second = 2 * 44100;
    // The device ran from the first sound until the script ended, two seconds after the effect.
    ASSERT_GE(samples.size(), second * 17 / 10);
    EXPECT_LE(samples.size(), second * 30);
    // Find where the sound starts.
    std::size_t start = 0;
    while (start < samples.size() && std::abs(samples[start]) < 200) ++start;
    // The level each file has on its own, from ffmpeg's decode of it.
    auto fileRms = [&](const std::string& name) {
        const std::string raw = dir / (name + ".raw");
        RunCommand("ffmpeg -hide_banner -loglevel error -y -i " + Quote(dir / ("game/" + name)) + " -f s16le " +
                   Quote(raw));
        const std::string pcm = ReadFileBytes(raw);
        std::vector<std::int16_t> values(pcm.size() / 2);
        std::memcpy(values.data(), pcm.data(), values.size() * 2);
        return Rms(values, 0, values.size());
    };
    const double music = fileRms("music_a.wav");
    const double hit = fileRms("hit.wav");
    ASSERT_GT(music, 1000.0);
    // The effect starts when the mixer first has it, which a busy machine may put off a few buffers past
    // the music: where the 10 ms blocks first grow louder than halfway from the music alone to both.
    const double both = std::sqrt(music * music + hit * hit);
    const std::size_t block = second / 100;
    std::size_t effect = start;
    while (effect + block <= samples.size() && Rms(samples, effect, effect + block) < (music + both) / 2)
        effect += block;
    // Then: music and effect together, then the music alone, looping on.
    ASSERT_LT(effect + second * 14 / 10, samples.size()) << "the effect is heard, and the music after it";
    EXPECT_NEAR(both, Rms(samples, effect + second / 20, effect + second / 4), music * 0.1)
        << "two unrelated tones add their powers";
    EXPECT_NEAR(music, Rms(samples, effect + second * 4 / 10, effect + second * 14 / 10), music * 0.05)
        << "the music goes on through the loop part";
}

} // namespace
} // namespace velisto::test
