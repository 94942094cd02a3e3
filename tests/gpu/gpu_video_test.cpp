// The full-screen movie drawn by the GPU renderer against the software renderer's drawing of the same picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "display/gdi_renderer.h"
#include "gpu/gpu_fixture.h"
#include "stage/video.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

// A red movie twice as wide as high, letterboxed into 64 x 48 with bars of 8 rows.
std::shared_ptr<ISurface> GpuVideoScreen(const std::shared_ptr<IGraphicsRenderer>& renderer, const std::string& clip)
{
    CVideo video(renderer, nullptr, std::make_shared<CSoundMixer>());
    if (video.Play(clip, 1000)) return nullptr;
    (void)video.Update();
    renderer->BeginScene();
    renderer->Clear();
    video.Draw();
    renderer->EndScene();
    std::shared_ptr<ISurface> screen;
    renderer->ReadBack(screen);
    return screen;
}

TEST(GpuVideoTest, TheMovieIsLetterboxedAsTheSoftwareRendererDrawsIt)
{
    const CTempDir dir;
    const std::string clip = dir / "red.mpg";
    ASSERT_EQ("0\n",
              RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
                         "-i color=c=red:size=32x16:rate=25:duration=1 -c:v mpeg1video -q:v 2 " +
                         Quote(clip) + " >/dev/null 2>&1; echo $?"));
    CGpuWorld world;
    ASSERT_FALSE(world.Open(64, 48)) << world.error;
    auto software = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(software->InitOffscreen(64, 48));
    auto gpu = GpuVideoScreen(world.renderer, clip);
    auto reference = GpuVideoScreen(software, clip);
    ASSERT_TRUE(gpu);
    ASSERT_TRUE(reference);
    // The two renderers filter the picture's edges differently when they scale it (by about one pixel):
    // the edges are left out, the bars and the inside compared.
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool nearEdge = (y >= 6 && y <= 10) || (y >= 37 && y <= 41) || (y > 8 && y < 40 && (x < 3 || x > 60));
            if (nearEdge) continue;
            const auto got = static_cast<std::uint32_t>(gpu->GetPixel({x, y})) & 0xFFFFFF;
            const auto want = static_cast<std::uint32_t>(reference->GetPixel({x, y})) & 0xFFFFFF;
            for (int shift : {0, 8, 16}) {
                const int difference =
                    std::abs(static_cast<int>(got >> shift & 0xFF) - static_cast<int>(want >> shift & 0xFF));
                ASSERT_LE(difference, 3) << x << "," << y << std::hex << " gpu " << got << " software " << want;
            }
        }
    }
    EXPECT_EQ(0u, static_cast<std::uint32_t>(gpu->GetPixel({32, 3})) & 0xFFFFFF);
    EXPECT_GT(static_cast<std::uint32_t>(gpu->GetPixel({32, 24})) >> 16 & 0xFF, 200u);
}

} // namespace
} // namespace velisto::test
