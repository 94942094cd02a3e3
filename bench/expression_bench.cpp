// Long "+" chains through the expression evaluator, beside appending the same terms to one text.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <string>

#include "core/velisto_variables.h"

namespace {

constexpr int kTerms = 40000;

std::string Chain(const std::string& term)
{
    std::string text = term;
    // Joins kTerms copies with '+', e.g. "'ab'" gives 40000 × 4 + 39999 = 199999 characters.
    for (int i = 1; i < kTerms; ++i) text += "+" + term;
    return text;
}

// The least an evaluation of the join chain does: read the expression and build the result.
void BM_JoinChain_Reference(benchmark::State& state)
{
    const std::string expression = Chain("'ab'");
    for (auto _ : state) {
        std::string result;
        for (std::size_t i = 0; i < expression.size(); ++i) {
            // Only an opening quote is followed by a letter, so each term appends "ab" once; at
            // the last closing quote the next character is the string's terminating null, and
            // appending from the end adds nothing.
            if (expression[i] == '\'' && expression[i + 1] != '+') result.append(expression, i + 1, 2);
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expression.size()));
}
BENCHMARK(BM_JoinChain_Reference)->Unit(benchmark::kMillisecond);

void Evaluate(benchmark::State& state, const std::string& term)
{
    velisto::CVelistoVariables store;
    // With the quote character known, 'ab' reads as a literal; the variable set next gives the
    // bare name ab the same text, so both join chains build the same result.
    store.AddQuoteChar('\'');
    store.SetText("ab", "ab");
    const std::string expression = Chain(term);
    // The whole chain is parsed and evaluated afresh each iteration.
    for (auto _ : state) benchmark::DoNotOptimize(store.Evaluate(expression));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expression.size()));
}

void BM_JoinChain(benchmark::State& state) { Evaluate(state, "'ab'"); }
BENCHMARK(BM_JoinChain)->Unit(benchmark::kMillisecond);

void BM_VariableJoinChain(benchmark::State& state) { Evaluate(state, "ab"); }
BENCHMARK(BM_VariableJoinChain)->Unit(benchmark::kMillisecond);

void BM_SumChain(benchmark::State& state) { Evaluate(state, "1"); }
BENCHMARK(BM_SumChain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    // Every benchmark is reported as a ratio to the appending loop.
    reporter.CompareAllWith("BM_JoinChain_Reference", "appending the terms");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
