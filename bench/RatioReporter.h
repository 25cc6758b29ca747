#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Prints the console report as usual and keeps the real time of every run, so that the
// ratios come from this very run. With --benchmark_repetitions the median counts.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                FTimes[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Full benchmark names, e.g. "Memcpy/real_time"; none if either did not run.
    std::optional<double> Ratio(const std::string& name, const std::string& baseline) const {
        const auto a = FTimes.find(name);
        const auto b = FTimes.find(baseline);
        if (a == FTimes.end() || b == FTimes.end()) {
            return std::nullopt;
        }
        return Median(a->second) / Median(b->second);
    }

private:
    static double Median(std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    std::map<std::string, std::vector<double>> FTimes;
};

// The main() of a benchmark binary: runs the benchmarks the command line selects, then
// hands the reporter to printRatios.
inline int RunWithRatios(int argc, char** argv, RatioReporter& reporter,
                         const std::function<void(const RatioReporter&)>& printRatios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
