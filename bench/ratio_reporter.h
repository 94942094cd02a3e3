// The benchmarks' console reporter: after the usual table, each figure against its reference.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velisto::bench {

// Keeps the best time of every benchmark (the run least disturbed by other work on the machine),
// under its function name and its full name, and prints "label = ours / reference" lines.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void AddRatio(std::string label, std::string ours, std::string reference)
    {
        m_ratios.push_back({std::move(label), std::move(ours), std::move(reference)});
    }

    // Every benchmark but the reference itself, against the reference.
    void CompareAllWith(std::string reference, std::string label)
    {
        m_allReference = std::move(reference);
        m_allLabel = std::move(label);
    }

    // The best real time (in the benchmark's unit), or 0 when the benchmark did not run.
    double BestTime(const std::string& name) const
    {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }

    // Full benchmark names with their best times, in name order.
    const std::map<std::string, double>& FullNameTimes() const { return m_fullNames; }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const double time = run.GetAdjustedRealTime();
            Keep(m_times, run.run_name.function_name, time);
            Keep(m_times, run.benchmark_name(), time);
            Keep(m_fullNames, run.run_name.function_name + run.run_name.args, time);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Ratio& ratio : m_ratios) Print(ratio.label, BestTime(ratio.ours), BestTime(ratio.reference));
        if (m_allReference.empty()) return;
        const double reference = BestTime(m_allReference);
        for (const auto& [name, time] : m_fullNames) {
            if (name != m_allReference) Print(name + " / " + m_allLabel, time, reference);
        }
    }

private:
    struct Ratio {
        std::string label, ours, reference;
    };

    static void Keep(std::map<std::string, double>& times, const std::string& name, double time)
    {
        const auto it = times.find(name);
        if (it == times.end() || time < it->second) times[name] = time;
    }

    static void Print(const std::string& label, double ours, double reference)
    {
        if (ours > 0 && reference > 0) std::printf("%s = %.3f\n", label.c_str(), ours / reference);
    }

    std::vector<Ratio> m_ratios;
    std::string m_allReference, m_allLabel;
    std::map<std::string, double> m_times, m_fullNames;
};

} // namespace velisto::bench
