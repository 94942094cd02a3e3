// A frame of ten full-screen 1280 x 720 layers through the stage and the software renderer, against ten
// memcpy calls of the frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "display/gdi_renderer.h"
#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/window.h"
#include "ratio_reporter.h"
#include "stage/stage.h"

namespace {

using namespace velisto;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kLayers = 10;

std::shared_ptr<ISurface> Image(ISurface::PIXEL_BITS bits, int seed)
{
    auto surface = std::make_shared<CSurface>();
    surface->Create(kWidth, kHeight, bits, 0);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = surface->GetLine(y);
        for (int x = 0; x < kWidth * 4; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y * 3 + seed);
    }
    return surface;
}

// The bottom layer is opaque, the nine above carry per-pixel alpha: a typical scene of a background,
// characters and effects, every layer covering the screen.
void BM_StageFrame(benchmark::State& state)
{
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetInt(settings::kWidth, kWidth);
    settings.SetInt(settings::kHeight, kHeight);
    settings.SetInt(settings::kPowerSaving, 0);
    CWindow window;
    auto screen = std::make_shared<CGdiRenderer>();
    (void)screen->InitOffscreen(kWidth, kHeight);
    CStage stage(window, screen);
    std::shared_ptr<ILayer> top;
    for (int i = 0; i < kLayers; ++i) {
        top = screen->CreateLayer();
        top->SetSurface(Image(i == 0 ? ISurface::PIXEL_BITS_BGRX32 : ISurface::PIXEL_BITS_BGRA32, i * 31));
        stage.GetRoot()->SetByPath(std::to_string(i),
                                   std::make_shared<CVelistoLayer>(screen, stage.GetSurfaceManager(), top));
    }
    stage.GetRoot()->CommitWorkPage();
    for (auto _ : state) {
        // A frame that could only repeat the last picture is skipped, so the top layer changes every frame.
        top->AddDirty(IDisplayObject::DIRTY_ALPHA);
        stage.Update();
        stage.Render();
        benchmark::DoNotOptimize(screen->GetLine(0));
    }
}
BENCHMARK(BM_StageFrame)->Unit(benchmark::kMillisecond);

void BM_TenFrameCopies(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        for (int i = 0; i < kLayers; ++i) {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_TenFrameCopies)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    reporter.AddRatio("stage: 10 layers / 10 x memcpy", "BM_StageFrame", "BM_TenFrameCopies");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
