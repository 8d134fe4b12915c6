#pragma once
// A console reporter that also keeps every benchmark's CPU seconds per iteration, so that a
// program can print the ratios against its peer at the end (on a shared machine CPU time leaves
// out the time the thread waited for a core).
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

}  // namespace tavik_bench
