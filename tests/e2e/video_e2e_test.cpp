// The real executable plays a full-screen movie ffmpeg wrote and goes on after it, with both renderers; a
// damaged movie never holds the game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/game_runner.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

constexpr const char* kVideoE2eMain = "[setonvideofinish handler=debugprint data=video-finished]\n"
                                      "[debugprint data=before]\n"
                                      "[video file=movie.mpg]\n"
                                      "[debugprint data=after]\n"
                                      "[video file=broken.mpg]\n"
                                      "[debugprint data=after-broken]\n";

TEST(VideoE2eTest, TheGameWaitsForTheMovieAndGoesOn)
{
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 240);
    WriteFileBytes(dir / "game/main.iet", kVideoE2eMain);
    // Two seconds of pictures and sound.
    ASSERT_FALSE(RunFfmpeg("-f lavfi -i testsrc=size=160x90:rate=25:duration=2 "
                           "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -shortest -c:v mpeg1video "
                           "-q:v 4 -c:a mp2 " +
                           Quote(dir / "game/movie.mpg")));
    std::string noise(30000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFileBytes(dir / "game/broken.mpg", noise);

    for (const bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "GPU renderer" : "software renderer");
        // Mesa's driver leaves blocks at exit that no suppression can name (as in the demo's GPU run).
        SGamePlay play{dir / "game", dir / "xdg", {}, gpu ? "ASAN_OPTIONS=detect_leaks=0" : "", 60};
        play.gpu = gpu;
        const auto start = std::chrono::steady_clock::now();
        const SGameResult run = PlayGame(play);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(0, run.status) << run.log;
        if (gpu) {
            EXPECT_NE(std::string::npos, run.log.find("velisto: GPU renderer (OpenGL")) << run.log;
        }
        // The movie held the script for its length (a loaded machine only makes it longer); a movie never
        // ending or a damaged one held would reach the run's time limit.
        EXPECT_GE(seconds, 2.0) << run.log;
        const std::size_t before = run.log.find(Printed("before"));
        const std::size_t finished = run.log.find(Printed("video-finished"));
        const std::size_t after = run.log.find(Printed("after"));
        const std::size_t afterBroken = run.log.find(Printed("after-broken"));
        ASSERT_NE(std::string::npos, before) << run.log;
        ASSERT_NE(std::string::npos, finished) << run.log;
        ASSERT_NE(std::string::npos, after) << run.log;
        ASSERT_NE(std::string::npos, afterBroken) << run.log;
        EXPECT_LT(before, finished);
        EXPECT_LT(finished, after);
        // The damaged file: one error line at level 1, naming the tag; no finish event for a movie never played.
        const std::size_t error = run.log.find("指定されたファイルは見つからないか、非対応形式です。");
        ASSERT_NE(std::string::npos, error) << run.log;
        EXPECT_LT(after, error);
        EXPECT_LT(error, afterBroken);
        EXPECT_EQ(1, Count(run.log, Printed("video-finished"))) << run.log;
    }
}

// Two program streams joined byte for byte, the sound stereo then mono, play to their end; a movie in a codec
// games do not use is refused through the usual error line, and the game goes on.
TEST(VideoE2eTest, SoundThatTurnsMonoPlaysOnAndAnotherCodecIsRefused)
{
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 240);
    WriteFileBytes(dir / "game/main.iet",
                   "[video file=m.mpg]\n[debugprint data=after-joined]\n"
                   "[video file=other.wmv]\n[debugprint data=after-other]\n");
    const std::string sources = "ffmpeg -nostdin -hide_banner -loglevel error -y "
                                "-f lavfi -i testsrc=size=160x90:rate=25:duration=0.5 "
                                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 -shortest ";
    const std::string made =
        RunCommand(sources + "-c:v mpeg1video -c:a mp2 -ac 2 " + Quote(dir / "stereo.mpg") + " && " + sources +
                   "-c:v mpeg1video -c:a mp2 -ac 1 " + Quote(dir / "mono.mpg") + " && " + sources +
                   "-c:v wmv2 -c:a wmav2 " + Quote(dir / "game/other.wmv") + " >/dev/null 2>&1; echo $?");
    ASSERT_EQ("0\n", made);
    WriteFileBytes(dir / "game/m.mpg", ReadFileBytes(dir / "stereo.mpg") + ReadFileBytes(dir / "mono.mpg"));

    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    ASSERT_EQ(0, run.status) << run.log;
    const std::size_t joined = run.log.find(Printed("after-joined"));
    const std::size_t error = run.log.find("指定されたファイルは見つからないか、非対応形式です。");
    const std::size_t other = run.log.find(Printed("after-other"));
    ASSERT_NE(std::string::npos, joined) << run.log;
    ASSERT_NE(std::string::npos, error) << run.log;
    ASSERT_NE(std::string::npos, other) << run.log;
    EXPECT_LT(joined, error);
    EXPECT_LT(error, other);
    EXPECT_EQ(1, Count(run.log, "指定されたファイルは見つからないか、非対応形式です。")) << run.log;
}

// A movie whose sound frames are stamped 10.4 s apart would play for half an hour and cannot be skipped: the
// game's frames go on while it plays, and a close request ends the game.
TEST(VideoE2eTest, ACloseRequestEndsAMovieWithGapsInItsSound)
{
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 240);
    WriteFileBytes(dir / "game/main.iet", "[video file=gaps.mkv skip=0]\n[debugprint data=after]\n");
    ASSERT_FALSE(RunFfmpeg("-f lavfi -i color=c=blue:size=64x48:rate=25:duration=0.04 "
                           "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -c:v mpeg4 -c:a mp2 -b:a 64k "
                           "-bsf:a setts=ts=N*10400 " +
                           Quote(dir / "game/gaps.mkv")));
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60}, "[video file=\"gaps.mkv\"");
    EXPECT_EQ(0, run.status) << run.log;
    EXPECT_EQ(std::string::npos, run.log.find(Printed("after"))) << run.log;
}

} // namespace
} // namespace velisto::test
