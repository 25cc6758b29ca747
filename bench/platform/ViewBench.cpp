#include "ImgView32.h"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// One paint of the whole view, fit mode, into an 800 x 600 viewport; the argument is the
// side of the square bitmap.
void BM_FitPaint(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    TImgView32 view;
    view.Bitmap()->SetResamplerClassName("TLinearResampler");
    view.SetScaleMode(smOptimalScaled);
    const int frame = 2 * view.frameWidth();
    view.resize(800 + frame, 600 + frame);
    view.show();
    QCoreApplication::processEvents();
    if (view.viewport()->size() != QSize(800, 600)) {
        state.SkipWithError("the viewport is not 800 x 600");
        return;
    }
    // Every page written, so the bitmap really occupies its memory.
    view.Bitmap()->SetSize(side, side);
    for (int y = 0; y < side; ++y) {
        TColor32* row = view.Bitmap()->ScanLine(y);
        for (int x = 0; x < side; ++x) {
            row[x] = 0xFF000000u | static_cast<TColor32>((x * 2654435761u) ^ (y * 40503u));
        }
    }
    view.Bitmap()->Changed();

    QImage target(view.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        view.render(&target);
        benchmark::DoNotOptimize(target.constBits());
        benchmark::ClobberMemory();
    }
}
// Medians of a few repetitions, as the machine may be busy with other work.
BENCHMARK(BM_FitPaint)
    ->Arg(1024)
    ->Arg(8192)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// After the usual table, prints the ratio of the two paints in CPU time, which other work
// on the machine disturbs less than wall time: medians, or the fastest run when every run is
// reported.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            const double cpu = run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Iteration) {
                const auto [it, added] = FFastest.emplace(name, cpu);
                if (!added && cpu < it->second) {
                    it->second = cpu;
                }
            } else if (run.aggregate_name == "median") {
                // All there is when only aggregates are reported.
                FMedian[name] = cpu;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio() const {
        const double small = Time("BM_FitPaint/1024");
        const double large = Time("BM_FitPaint/8192");
        if (small > 0 && large > 0) {
            std::printf("ratio fit paint 8192x8192 / 1024x1024: %.2f (target <= 1.5)\n",
                        large / small);
        }
    }

private:
    double Time(const std::string& name) const {
        if (const auto it = FFastest.find(name); it != FFastest.end()) {
            return it->second;
        }
        const auto it = FMedian.find(name);
        return it != FMedian.end() ? it->second : 0.0;
    }

    std::map<std::string, double> FFastest;
    std::map<std::string, double> FMedian;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
