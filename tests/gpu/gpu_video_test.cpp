// The full-screen movie drawn by the GPU renderer against the software renderer's drawing of the same picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "display/gdi_renderer.h"
#include "display/layer.h"
#include "display/theora_movie.h"
#include "framework/file.h"
#include "gpu/gpu_fixture.h"
#include "platform/clock.h"
#include "stage/video.h"
#include "support/patience.h"
#include "support/requirement.h"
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
    // Every pixel, the scaled picture's edges included.
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const auto got = static_cast<std::uint32_t>(gpu->GetPixel({x, y})) & 0xFFFFFF;
            const auto want = static_cast<std::uint32_t>(reference->GetPixel({x, y})) & 0xFFFFFF;
            for (int shift : {0, 8, 16}) {
                const int difference =
                    std::abs(static_cast<int>(got >> shift & 0xFF) - static_cast<int>(want >> shift & 0xFF));
                ASSERT_LE(difference, 2) << x << "," << y << std::hex << " gpu " << got << " software " << want;
            }
        }
    }
    EXPECT_EQ(0u, static_cast<std::uint32_t>(gpu->GetPixel({32, 3})) & 0xFFFFFF);
    EXPECT_GT(static_cast<std::uint32_t>(gpu->GetPixel({32, 24})) >> 16 & 0xFF, 200u);
}

// A movie in a layer: frame 0 of a Theora clip decoded into a surface the renderer made, drawn between
// pixels over a gradient; the test's clock makes the frame due, and the screen is read once it is shown.
std::shared_ptr<ISurface> MovieLayerScreen(const std::shared_ptr<IGraphicsRenderer>& renderer, const std::string& clip)
{
    renderer->BeginScene();
    renderer->SetRenderTarget(nullptr);
    renderer->Clear();
    auto background = renderer->CreateSurface();
    if (background->Create(64, 48, ISurface::PIXEL_BITS_BGRX32, 0)) return nullptr;
    background->Lock();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = background->GetLine(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = 90;
            p[3] = 255;
        }
    auto under = renderer->CreateLayer();
    under->SetSurface(background);
    std::dynamic_pointer_cast<IDisplayObject>(under)->Draw(CMatrix2D(), 1.0f);

    auto frame = renderer->CreateSurface();
    auto file = std::make_shared<CFile>();
    CTheora movie;
    if (file->Open(clip) || movie.Open(frame, file, false)) return nullptr;
    for (test::CPatience patience; patience.Lasts() && movie.GetShownFrame() < 0 && movie.IsPlaying();) {
        movie.Update();
        std::this_thread::yield();
    }
    if (movie.GetShownFrame() != 0) return nullptr;
    auto layer = renderer->CreateLayer();
    layer->SetSurface(frame);
    auto object = std::dynamic_pointer_cast<IDisplayObject>(layer);
    object->SetX(10.5f);
    object->SetY(6.0f);
    object->SetAlpha(0.8f);
    object->Draw(CMatrix2D(), 1.0f);
    std::shared_ptr<ISurface> screen;
    renderer->ReadBack(screen);
    renderer->EndScene();
    return screen;
}

TEST(GpuVideoTest, AMovieLayersFrameIsDrawnAsTheSoftwareRendererDrawsIt)
{
    VELISTO_REQUIRE(HasTheoraEncoder(), "ffmpeg with its libtheora encoder");
    const CTempDir dir;
    const std::string clip = dir / "layer.ogv";
    ASSERT_EQ("0\n",
              RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
                         "-i testsrc=size=40x30:rate=10:duration=1 -c:v libtheora -q:v 10 " +
                         Quote(clip) + " >/dev/null 2>&1; echo $?"));
    platform::SetClockSource([] { return 5000u; });
    CGpuWorld world;
    ASSERT_FALSE(world.Open(64, 48)) << world.error;
    auto software = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(software->InitOffscreen(64, 48));
    auto gpu = MovieLayerScreen(world.renderer, clip);
    auto reference = MovieLayerScreen(software, clip);
    platform::SetClockSource(nullptr);
    ASSERT_TRUE(gpu);
    ASSERT_TRUE(reference);
    const CPictureDifference difference = ColourDifference(*gpu, *reference);
    // Within 3: a frame has per-pixel alpha, and the software kernel for that at an opacity below 1 divides by
    // 256 and truncates twice (an opaque pixel at opacity 0.8 lands up to 3 levels short).
    EXPECT_LE(difference.worst, 3) << "GPU against software " << difference.Where(*gpu, *reference);
}

} // namespace
} // namespace velisto::test
