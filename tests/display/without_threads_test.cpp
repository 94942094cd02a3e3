// The display's threaded objects where the system lets them start no thread: the surface manager still
// loads every image (an asked-for background load at once); a layer movie is refused with its reason.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "display/layer_fixture.h"
#include "display/surface_manager.h"
#include "display/theora_movie.h"
#include "framework/file.h"
#include "support/requirement.h"
#include "support/test_env.h"
#include "support/without_threads.h"

namespace velisto {
namespace {

// A decoder that reports no extensions, counts each call to Load and gives the target a 10 x 10
// BGRA32 surface, so the test can see how many decodes the manager ran without reading real image
// data.
class CThreadlessDecoder : public IImageLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override { extensions.clear(); }
    bool Load(ISurface& target, CFile&) override
    {
        ++decodes;
        return target.Create(10, 10, ISurface::PIXEL_BITS_BGRA32, 0);
    }
    std::atomic<int> decodes{0};
};

TEST(WithoutThreadsTest, TheSurfaceManagerLoadsABackgroundRequestAtOnce)
{
    // RunWithoutThreads hands back the lambda's result, and each nonzero code names the check that
    // failed: 1 no surface, 2 not decoded exactly once or still pending, 3 Get returns another
    // surface or decodes again, 4 something still in use after the unbinds.
    EXPECT_EQ(0, test::RunWithoutThreads([] {
                  auto decoder = std::make_shared<CThreadlessDecoder>();
                  auto loaders = std::make_shared<CImageLoaders>(
                      std::make_shared<test::CNamedFileFactory>([](const std::string&) { return false; }));
                  (void)loaders->Add(decoder);
                  CSurfaceManager manager([] { return std::make_shared<CSurface>(); }, loaders, 0);
                  // The true argument asks for a background load; with no thread allowed, the
                  // decode must already be done and nothing left pending when Acquire returns.
                  const auto surface = manager.Acquire("a", true);
                  if (!surface) return 1;
                  if (decoder->decodes != 1 || manager.GetUseCount(surface.get()) != 1 || manager.HasPending())
                      return 2;
                  if (manager.Get("a") != surface || decoder->decodes != 1) return 3;
                  // Unbind is called twice for one name after a single Acquire; the run passes
                  // only if nothing is in use after both calls.
                  manager.Unbind("a");
                  manager.Unbind("a");
                  return manager.GetInUse().empty() ? 0 : 4;
              }));
}

TEST(WithoutThreadsTest, ALayerMovieIsRefused)
{
    VELISTO_REQUIRE(test::HasTheoraEncoder(), "ffmpeg with the Theora encoder");
    const test::CTempDir dir;
    const std::string clip = dir / "clip.ogv";
    // Encodes a one-second 32 x 24 test pattern at 10 frames a second with libtheora, discarding
    // ffmpeg's output.
    test::RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=32x24:rate=10:duration=1 "
                     "-c:v libtheora " +
                     test::Quote(clip) + " >/dev/null 2>&1");
    auto file = std::make_shared<CFile>();
    // The file is opened outside the threadless run and shared into the lambda by reference; the
    // assert requires Open to return false before going on.
    ASSERT_FALSE(file->Open(clip));
    EXPECT_EQ(0, test::RunWithoutThreads([&] {
                  CTheora movie;
                  // Open must return true, yet the movie must not be playing afterwards.
                  if (!movie.Open(std::make_shared<CSurface>(), file, false)) return 1;
                  return movie.IsPlaying() ? 2 : 0;
              }));
}

} // namespace
} // namespace velisto
