// Ticking 10,000 registered tweens, against evaluating the same easing curves straight into an array.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/tween.h"

namespace {

constexpr int kTweens = 10000;

void BM_TickTweens(benchmark::State& state)
{
    // Emptied first so that tweens left by any earlier benchmark are not ticked in the timed loop.
    velisto::ClearTweenRegistry();
    std::vector<float> values(kTweens);
    for (int i = 0; i < kTweens; ++i) {
        // The vector is never resized, so each captured pointer stays valid while the tween writes
        // through it.
        float* target = &values[static_cast<std::size_t>(i)];
        // Durations run from 1000 to 1499 and the ease index cycles through every easing type,
        // matching BM_EaseIntoArray's inputs.
        auto tween = std::make_unique<velisto::TTween<float>>([target](float v) { *target = v; }, 0.0f, 100.0f,
                                                              1000 + i % 500, 0);
        tween->SetEase(i % velisto::EASE_COUNT);
        tween->SetLoops(-1);
        velisto::RegisterTween(std::move(tween));
    }
    std::uint32_t now = 1;
    for (auto _ : state) {
        now += 16;
        velisto::TickTweens(now);
        benchmark::DoNotOptimize(values.data());
    }
    // Cleared before `values` is destroyed, since the registered setters still point into it.
    velisto::ClearTweenRegistry();
    state.SetItemsProcessed(state.iterations() * kTweens);
}

void BM_EaseIntoArray(benchmark::State& state)
{
    std::vector<float> values(kTweens);
    std::uint32_t now = 1;
    for (auto _ : state) {
        now += 16;
        for (int i = 0; i < kTweens; ++i) {
            const double d = 1000 + i % 500;
            // `now` modulo the duration gives the point in the current cycle: at now = 1601 and d
            // = 1000, t is 601.
            const double t = static_cast<double>(now % static_cast<std::uint32_t>(d));
            values[static_cast<std::size_t>(i)] =
                static_cast<float>(velisto::Ease(i % velisto::EASE_COUNT, t, 0, 100, d));
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kTweens);
}

BENCHMARK(BM_TickTweens)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_EaseIntoArray)->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    // The ratio shows what registration and ticking add over evaluating the same curves directly.
    reporter.AddRatio("tick / bare easing", "BM_TickTweens", "BM_EaseIntoArray");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
