#pragma once
// A console reporter that also keeps every benchmark's CPU seconds per iteration, so that a
// program can print the ratios against its peer at the end (on a shared machine CPU time leaves
// out the time the thread waited for a core), and the run and the comparisons most programs end in.
#include "ratio_line.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tavik_bench {

class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                times[run.run_name.function_name].push_back(run.cpu_accumulated_time / double(run.iterations));
        ConsoleReporter::ReportRuns(runs);
    }

    // median seconds per iteration of `name`; 0 when it did not run
    double Median(const std::string& name) const {
        const auto it = times.find(name);
        if (it == times.end()) return 0.0;
        std::vector<double> values = it->second;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

private:
    std::map<std::string, std::vector<double>> times;
};

// Runs the benchmarks the command line selects (all by default) into `reporter`; false after an
// argument the library does not know (it has said so).
inline bool RunBenchmarks(int argc, char** argv, RecordingReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

// The RATIO line `name` of the median times of the benchmarks `ours` and `peer`.
struct Comparison {
    std::string name;
    std::string ours;
    std::string peer;
    double goal;
};

// For each comparison whose two sides ran: `detail(comparison, ours, peer)` with their seconds per
// iteration prints what the program adds, then the RATIO line.
template <typename Detail>
void PrintComparisons(const RecordingReporter& reporter, const std::vector<Comparison>& comparisons, Detail&& detail) {
    for (const Comparison& c : comparisons) {
        const double ours = reporter.Median(c.ours), peer = reporter.Median(c.peer);
        if (ours <= 0.0 || peer <= 0.0) continue;
        detail(c, ours, peer);
        PrintRatio(c.name, ours / peer, c.goal);
    }
}
inline void PrintComparisons(const RecordingReporter& reporter, const std::vector<Comparison>& comparisons) {
    PrintComparisons(reporter, comparisons, [](const Comparison&, double, double) {});
}

}  // namespace tavik_bench
