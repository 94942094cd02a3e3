// The full-screen movie where the system lets it start no decode thread: refused with its reason, nothing
// left playing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "audio/sound_mixer.h"
#include "stage/video.h"
#include "support/test_env.h"
#include "support/without_threads.h"

namespace velisto {
namespace {

TEST(StageWithoutThreadsTest, AFullScreenMovieIsRefused)
{
    const test::CTempDir dir;
    const std::string clip = dir / "clip.mpg";
    test::RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=32x24:rate=25:duration=1 "
                     "-c:v mpeg1video " +
                     test::Quote(clip) + " >/dev/null 2>&1");
    ASSERT_FALSE(test::ReadFileBytes(clip).empty()) << "ffmpeg could not write " << clip;
    // The child reads it as another user.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(0, test::RunWithoutThreads([&] {
                  CVideo video(nullptr, nullptr, std::make_shared<CSoundMixer>(44100, 4096));
                  if (!video.Play(clip, 1000)) return 1;
                  if (video.TakeError().empty()) return 2;
                  return video.IsPlaying() ? 3 : 0;
              }));
}

} // namespace
} // namespace velisto
