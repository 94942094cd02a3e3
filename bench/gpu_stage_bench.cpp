// The stage's frame of ten full-screen 1280 x 720 layers on the GPU renderer against the same frame on the
// software renderer, and the GPU frame of that game filling a 1920 x 1080 screen against a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "display/gdi_renderer.h"
#include "display/gpu_renderer.h"
#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/window.h"
#include "platform/gl_device.h"
#include "platform/native_window.h"
#include "platform/window_messages.h"
#include "ratio_reporter.h"
#include "stage/stage.h"

namespace {

using namespace velisto;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kLayers = 10;

std::shared_ptr<ISurface> Image(IGraphicsRenderer& renderer, ISurface::PIXEL_BITS bits, int seed)
{
    std::shared_ptr<ISurface> surface = renderer.CreateSurface();
    if (surface->Create(kWidth, kHeight, bits, 0)) return nullptr;
    surface->Lock();
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = surface->GetLine(y);
        for (int x = 0; x < kWidth * 4; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y * 3 + seed);
    }
    return surface;
}

// A hidden window with a GL context on SDL's offscreen driver (Mesa's llvmpipe where there is no GPU).
struct CGlWindow {
    platform::WindowHandle window = nullptr;
    std::shared_ptr<CGpuRenderer> renderer;

    CGlWindow(int width, int height)
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (platform::InitVideo()) return;
        platform::SetOpenGlWindows(true);
        window = platform::CreateNativeWindow("bench", 0, 0, width, height, wm::WS_POPUP, wm::SW_HIDE);
        platform::SetOpenGlWindows(false);
        if (!window) return;
        auto gpu = std::make_shared<CGpuRenderer>();
        if (gpu->Init(window)) {
            std::fprintf(stderr, "no GPU renderer: %s\n", gpu->GetError().c_str());
            return;
        }
        renderer = std::move(gpu);
    }
    ~CGlWindow()
    {
        renderer.reset();
        if (window) platform::DestroyNativeWindow(window);
    }
};

// The bottom layer is opaque, the nine above carry per-pixel alpha, every layer covering the screen. A layer
// marked changed each frame makes the stage draw every frame; the GPU frame ends when its pixels are done.
void RunFrames(benchmark::State& state, const std::shared_ptr<IGraphicsRenderer>& renderer)
{
    if (!renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetInt(settings::kWidth, kWidth);
    settings.SetInt(settings::kHeight, kHeight);
    settings.SetInt(settings::kPowerSaving, 0);
    CWindow window;
    CStage stage(window, renderer);
    std::vector<std::shared_ptr<ILayer>> images;
    for (int i = 0; i < kLayers; ++i) {
        auto image = renderer->CreateLayer();
        image->SetSurface(Image(*renderer, i == 0 ? ISurface::PIXEL_BITS_BGRX32 : ISurface::PIXEL_BITS_BGRA32, i * 31));
        stage.GetRoot()->SetByPath(std::to_string(i),
                                   std::make_shared<CVelistoLayer>(renderer, stage.GetSurfaceManager(), image));
        images.push_back(image);
    }
    stage.GetRoot()->CommitWorkPage();
    auto* gpu = dynamic_cast<CGpuRenderer*>(renderer.get());
    // The first frame uploads every image: not part of a frame's time.
    stage.Render();
    if (gpu) gpu->Finish();
    for (auto _ : state) {
        images.back()->AddDirty(IDisplayObject::DIRTY_ALPHA);
        stage.Update();
        stage.Render();
        if (gpu) gpu->Finish();
    }
}

void BM_SoftwareStageFrame(benchmark::State& state)
{
    auto screen = std::make_shared<CGdiRenderer>();
    (void)screen->InitOffscreen(kWidth, kHeight);
    RunFrames(state, screen);
}
BENCHMARK(BM_SoftwareStageFrame)->Unit(benchmark::kMillisecond);

void BM_GpuStageFrame(benchmark::State& state)
{
    CGlWindow gl(kWidth, kHeight);
    RunFrames(state, gl.renderer);
}
BENCHMARK(BM_GpuStageFrame)->Unit(benchmark::kMillisecond);

// Full screen on a 1920 x 1080 display: the stage scales the 1280 x 720 game by 1.5.
void BM_GpuStageFrameFullScreen1080(benchmark::State& state)
{
    CGlWindow gl(1920, 1080);
    RunFrames(state, gl.renderer);
}
BENCHMARK(BM_GpuStageFrameFullScreen1080)->Unit(benchmark::kMillisecond);

// The reference of a frame time: one frame at 60 Hz.
void BM_FrameAt60Hz(benchmark::State& state)
{
    for (auto _ : state) state.SetIterationTime(1.0 / 60.0);
}
BENCHMARK(BM_FrameAt60Hz)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    reporter.AddRatio("gpu stage: 10 layers 1280x720, GPU / software renderer", "BM_GpuStageFrame",
                      "BM_SoftwareStageFrame");
    reporter.AddRatio("gpu stage: 10 layers full screen 1920x1080 / 60 Hz frame", "BM_GpuStageFrameFullScreen1080",
                      "BM_FrameAt60Hz");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
