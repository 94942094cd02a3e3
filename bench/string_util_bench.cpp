// ReplaceAll and SplitString over large Shift-JIS texts, beside a plain find-and-replace loop.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <map>
#include <string>

#include "framework/string_util.h"
#include "framework/text_encoding.h"

namespace {

// Mostly characters whose trail byte is the search byte: a rescan per rejected match is quadratic.
std::string TrailHeavyText()
{
    std::string text;
    // One piece in ten carries a real separator between single-byte letters; the other nine are
    // the two-byte character, giving 10000 × 3 + 90000 × 2 = 210000 bytes.
    for (int i = 0; i < 100000; ++i) text += (i % 10 == 0) ? "a\\b" : "\x95\x5C";
    return text;
}

// The reference: byte-wise find and replace without any character awareness.
std::string PlainReplace(const std::string& text, const std::string& search, const std::string& replacement)
{
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    // Each search resumes just past the previous match, so matches never overlap and the text
    // between them is copied once.
    for (std::size_t at; (at = text.find(search, from)) != std::string::npos; from = at + search.size()) {
        result.append(text, from, at - from);
        result += replacement;
    }
    result.append(text, from, std::string::npos);
    return result;
}

void BM_ReplaceAll_Reference(benchmark::State& state)
{
    const std::string text = TrailHeavyText();
    // Every byte match is replaced, trail bytes included, so this sets the speed to beat rather
    // than the expected output.
    for (auto _ : state) benchmark::DoNotOptimize(PlainReplace(text, "\\", "/"));
    // 210000 bytes per iteration, the same text for all three benchmarks, so their byte rates
    // compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceAll_Reference);

void BM_ReplaceAll(benchmark::State& state)
{
    const std::string text = TrailHeavyText();
    for (auto _ : state) benchmark::DoNotOptimize(velisto::ReplaceAll(text, "\\", "/", velisto::ENCODING_SHIFT_JIS));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceAll);

void BM_SplitString(benchmark::State& state)
{
    const std::string text = TrailHeavyText();
    for (auto _ : state) {
        std::vector<std::string> pieces;
        // The vector is rebuilt each iteration, so its allocations are timed along with the split.
        velisto::SplitString(text, pieces, "\\", velisto::ENCODING_SHIFT_JIS);
        benchmark::DoNotOptimize(pieces);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitString);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    reporter.CompareAllWith("BM_ReplaceAll_Reference", "reference");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
