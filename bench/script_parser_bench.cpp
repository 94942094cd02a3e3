// Parsing a generated 10 MB text script, beside a memchr scan for line feeds over the same bytes.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <string>

#include "framework/text_encoding.h"
#include "script/velisto_parser.h"

namespace {

// A script of the usual mix: labels, tags with attributes, message lines with click waits,
// comments and conditionals; UTF-8 Japanese text, about 10 MB.
const std::string& GeneratedScript()
{
    static const std::string script = [] {
        std::string text;
        text.reserve(10u << 20);
        for (int i = 0; text.size() < (10u << 20); ++i) {
            text += "*label" + std::to_string(i) + "\n";
            text += "[bg file=\"bg" + std::to_string(i % 7) + ".png\" time=500 layer=back]\n";
            text += "[ch name=\"表示\" face=smile]\n";
            text += "「ソフトの表示能力は十分です。」[r]\n";
            text += "今日は良い天気ですね。@[p]\n";
            text += "; a comment line\n";
            text += "[if exp=\"f.flag" + std::to_string(i % 5) + "==1\"]選択肢A[else]選択肢B[/if]\n";
            text += "\t/* block\ncomment */[wait time=300]\n";
        }
        return text;
    }();
    return script;
}

void BM_LineScan_Reference(benchmark::State& state)
{
    const std::string& script = GeneratedScript();
    for (auto _ : state) {
        std::size_t lines = 0;
        const char* p = script.data();
        const char* end = p + script.size();
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
            ++lines;
            ++p;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_LineScan_Reference)->Unit(benchmark::kMillisecond);

std::size_t ParseOnce(const std::string& script)
{
    velisto::CVelistoParser parser(nullptr);
    parser.SetEncoding(velisto::ENCODING_UTF8);
    parser.SetText(script.c_str());
    parser.Parse();
    return parser.GetBlocks().size();
}

void BM_ParseScript(benchmark::State& state)
{
    const std::string& script = GeneratedScript();
    for (auto _ : state) benchmark::DoNotOptimize(ParseOnce(script));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_ParseScript)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    // A parsed 10 MB script holds a few hundred MB of small blocks. Keep freed memory in the
    // process between iterations, so the figure is the parser's work and not the page faults of
    // touching fresh memory again, which dominate on virtual machines.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    benchmark::DoNotOptimize(ParseOnce(GeneratedScript()));
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    reporter.CompareAllWith("BM_LineScan_Reference", "memchr line scan");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
