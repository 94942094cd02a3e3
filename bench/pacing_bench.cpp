// Frame pacing on the real clock: 600 frames with an empty update, against the ideal 1000/60 ms.
#include "framework/fps.h"
#include "platform/clock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

// Takes the clock after each of 601 Wait calls, which gives 600 frame gaps.
void BM_Pacing600Frames(benchmark::State& state)
{
    constexpr int kFrames = 600;
    const double ideal = 1000.0 / 60.0;
    for (auto _ : state) {
        velisto::CFps fps(60);
        std::vector<std::uint32_t> starts;
        starts.reserve(kFrames + 1);
        for (int i = 0; i <= kFrames; ++i) {
            fps.Wait();
            starts.push_back(fps.GetNow());
        }
        int within = 0;
        for (int i = 1; i <= kFrames; ++i) {
            // Unsigned subtraction gives the right gap even if the millisecond counter wraps
            // between two frames.
            const std::uint32_t gap = starts[i] - starts[i - 1];
            // With whole milliseconds the ideal 16.667 ms can only show up as 16 or 17. For
            // example, the pattern 17, 17, 16 averages 16.667.
            within += gap == 16 || gap == 17;
        }
        // Uses the first and last starts only. For example, 10000 ms over 600 gaps gives 16.667.
        const double mean = static_cast<double>(starts.back() - starts.front()) / kFrames;
        state.counters["gaps_16_17_share"] = static_cast<double>(within) / kFrames;
        state.counters["mean_gap_ms"] = mean;
        state.counters["ideal_gap_ms"] = ideal;
        state.counters["mean_over_ideal"] = mean / ideal;
        std::printf("pacing: %d of %d gaps within 16-17 ms (%.1f%%); mean gap %.3f ms / ideal %.3f ms = %.4f\n", within,
                    kFrames, 100.0 * within / kFrames, mean, ideal, mean / ideal);
    }
}

// One iteration is enough, since the 600 frames alone take about 10 s.
BENCHMARK(BM_Pacing600Frames)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
