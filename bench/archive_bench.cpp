// Archive write-and-read speed for many string pairs, against memcpy of the same bytes in the same run.
#include "framework/serializer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using velisto::CSerializer;
using Clock = std::chrono::steady_clock;

// Names and values shaped like saved variables; names of one width, so pairs cost the same at any count.
std::unordered_map<std::string, std::string> MakePairs(int count)
{
    std::unordered_map<std::string, std::string> pairs;
    // Reserving the count up front keeps the map from rehashing while it fills.
    pairs.reserve(static_cast<std::size_t>(count));
    char name[32];
    for (int i = 0; i < count; ++i) {
        // Seven zero-padded digits give every index below ten million the same width, e.g. 42
        // becomes "f.var0000042".
        std::snprintf(name, sizeof name, "f.var%07d", i);
        // Values run from 4 to 27 letters and cycle through the alphabet, e.g. i = 30 gives ten
        // 'e's; every name is distinct, so every emplace inserts.
        pairs.emplace(name, std::string(static_cast<std::size_t>(4 + i % 24), static_cast<char>('a' + i % 26)));
    }
    return pairs;
}

// Seconds one memcpy of n bytes takes, best of several, with both buffers already touched.
double MemcpySeconds(std::size_t n)
{
    std::vector<char> from(n, 'x');
    std::vector<char> to(n, 'y');
    // Far above any real copy time, so the first round always replaces it.
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), n);
        // Makes the copy count as a visible write, so it cannot be dropped as unused.
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// One benchmark's figures: seconds per archive round trip, and seconds of one memcpy of that
// archive's size.
struct CResult {
    double ours;
    double memcpy;
};
// Keyed by label, then by pair count; the benchmark function runs more than once per argument and
// each run overwrites its entry, so main prints the last run's figures.
std::map<std::string, std::map<long, CResult>> g_results;

void Report(benchmark::State& state, const char* name, Clock::duration elapsed, std::size_t bytes)
{
    // Wall time of the whole loop divided by its iterations, e.g. 2 s over 4 iterations is 0.5 s
    // each.
    const double ours = std::chrono::duration<double>(elapsed).count() / static_cast<double>(state.iterations());
    // Measured right after the loop in the same process, so both figures come from the same run.
    const double reference = MemcpySeconds(bytes);
    state.counters["archive_bytes"] = static_cast<double>(bytes);
    state.counters["ours/memcpy"] = ours / reference;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    // range(0) is the pair count, the second key that main looks up.
    g_results[name][static_cast<long>(state.range(0))] = {ours, reference};
}

// The whole map as one container under one key.
void BM_ArchiveStringHashMap(benchmark::State& state)
{
    // Built before the clock starts, so only writing and reading the archive are timed.
    const auto pairs = MakePairs(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        CSerializer writer;
        // The reader loads from the same key, 2, that the writer saves to.
        writer.SaveStringHashMap(pairs, 2);
        auto archive = writer.Finish();
        CSerializer reader;
        (void)reader.Open(0, archive);
        std::unordered_map<std::string, std::string> back;
        reader.LoadStringHashMap(back, 2);
        benchmark::DoNotOptimize(back.size());
        // Kept from the last iteration; every iteration builds the same archive, so any one of
        // them gives the size.
        bytes = archive->Size();
    }
    Report(state, "string hash map", Clock::now() - start, bytes);
}

// Every value under a key of its own, each found through the root's key table.
void BM_ArchiveKeyedTexts(benchmark::State& state)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const auto pairs = MakePairs(static_cast<int>(count));
    std::vector<std::string> values;
    // Values follow the hash map's own order; each is written and read back by its index, so that
    // order does not matter.
    for (const auto& pair : pairs) values.push_back(pair.second);
    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        CSerializer writer;
        // Keys run from 1 to count, one per value.
        for (std::uint32_t i = 0; i < count; ++i) writer.WriteString(values[i], i + 1);
        auto archive = writer.Finish();
        CSerializer reader;
        (void)reader.Open(0, archive);
        std::string text;
        // Summing the lengths and passing the sum to DoNotOptimize keeps the reads from being
        // discarded.
        std::size_t total = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            reader.ReadString(text, i + 1);
            total += text.size();
        }
        benchmark::DoNotOptimize(total);
        bytes = archive->Size();
    }
    Report(state, "keyed texts", Clock::now() - start, bytes);
}

// The reference: copying bytes as many as the hash-map archive holds.
void BM_MemcpyReference(benchmark::State& state)
{
    // The archive is built once, outside the loop, only to learn how many bytes the hash-map
    // benchmark writes at the same count.
    CSerializer writer;
    writer.SaveStringHashMap(MakePairs(static_cast<int>(state.range(0))), 2);
    const std::size_t bytes = writer.Finish()->Size();
    std::vector<char> from(bytes, 'x');
    std::vector<char> to(bytes, 'y');
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// These counts match the two that main looks up when it prints the scaling ratio.
BENCHMARK(BM_MemcpyReference)->Arg(100000)->Arg(200000);
BENCHMARK(BM_ArchiveStringHashMap)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveKeyedTexts)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, byCount] : g_results) {
        for (const auto& [count, result] : byCount) {
            std::printf("%s, %ld pairs: ours %.2f ms, memcpy %.3f ms, ours / memcpy = %.0f\n", name.c_str(), count,
                        result.ours * 1e3, result.memcpy * 1e3, result.ours / result.memcpy);
        }
        // Both counts must have results; if a filter ran only one of them, the ratio line is
        // skipped.
        const auto small = byCount.find(100000);
        const auto large = byCount.find(200000);
        // A figure near 2 means time grows in step with the pairs, e.g. 40 ms at 100000 and 84 ms
        // at 200000 print 2.10.
        if (small != byCount.end() && large != byCount.end()) {
            std::printf("%s: time at 200000 / time at 100000 = %.2f\n", name.c_str(),
                        large->second.ours / small->second.ours);
        }
    }
    benchmark::Shutdown();
    return 0;
}
