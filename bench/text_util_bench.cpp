// ReplaceAll and SplitString over large Shift-JIS texts, beside a plain find-and-replace loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "framework/text_util.h"

namespace {

// Mostly characters whose trail byte is the search byte: a rescan per rejected match is quadratic.
std::string TrailHeavyText()
{
    std::string text;
    // Nine of every ten pieces are the two-byte character; the tenth puts one separator between
    // two single-byte letters.
    for (int i = 0; i < 100000; ++i) text += (i % 10 == 0) ? "a\\b" : "\x95\x5C";
    return text;
}

// The reference: byte-wise find and replace without any character awareness.
std::string PlainReplace(const std::string& text, const std::string& search, const std::string& replacement)
{
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    // Matches resume past the previous one; the append below copies the tail after the last match,
    // or the whole text when none is found.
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
    for (auto _ : state) benchmark::DoNotOptimize(PlainReplace(text, "\\", "/"));
    // `state.iterations()` × 210000 bytes, the length of the text built above.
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
        velisto::SplitString(text, pieces, "\\", velisto::ENCODING_SHIFT_JIS);
        benchmark::DoNotOptimize(pieces);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitString);

// Prints the time of each benchmark relative to the reference after the usual table.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // The usual table is printed first; then each run's adjusted real time is stored by name, so a
    // later run with the same name replaces an earlier one.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The reference is looked up by its registered name, so renaming BM_ReplaceAll_Reference
        // silently drops every ratio line.
        const auto reference = m_times.find("BM_ReplaceAll_Reference");
        // A missing or non-positive reference time prints nothing, which also keeps the division
        // below from dividing by zero.
        if (reference == m_times.end() || reference->second <= 0) return;
        // The map yields names in sorted order; a time of 2.4 against a reference of 0.8, for
        // example, prints 3.00.
        for (const auto& [name, time] : m_times)
            if (name != reference->first) std::printf("%s / reference: %.2f\n", name.c_str(), time / reference->second);
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Handing this reporter to RunSpecifiedBenchmarks is what routes the runs through the ratio
    // printing in Finalize.
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
