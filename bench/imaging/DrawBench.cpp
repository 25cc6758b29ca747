#include "FreeBitmap.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kSurfaceWidth = 800;
constexpr int kSurfaceHeight = 600;

// A busy pattern, so that no pixel repeats its neighbour; 32-bit pixels get a varying alpha.
FIBITMAP* Pattern(int width, int height, int bpp) {
    FIBITMAP* image = FreeImage_Allocate(width, height, bpp);
    const unsigned bytes = FreeImage_GetLine(image);
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(image, y);
        for (unsigned i = 0; i < bytes; ++i) {
            line[i] = static_cast<BYTE>(i * 7 + y * 13);
        }
    }
    return image;
}

// One draw of the holder's image stretched over the whole surface.
void DrawInto(benchmark::State& state, FIBITMAP* image) {
    TFreeWinBitmap holder;
    holder.ReplaceImage(image);
    QImage surface(kSurfaceWidth, kSurfaceHeight, QImage::Format_RGB32);
    QPainter painter(&surface);
    TDeviceContext dc(painter, Qt::black);
    for (auto _ : state) {
        holder.Draw(&dc, TRect{0, 0, kSurfaceWidth, kSurfaceHeight});
    }
    painter.end();
    benchmark::DoNotOptimize(surface.constBits());
}

void DrawOpaque(benchmark::State& state) {
    DrawInto(state,
             Pattern(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 24));
}
BENCHMARK(DrawOpaque)
    ->Args({6000, 4000})
    ->Args({600, 400})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void DrawTransparent(benchmark::State& state) {
    DrawInto(state, Pattern(4096, 4096, 32));
}
BENCHMARK(DrawTransparent)->Unit(benchmark::kMillisecond)->UseRealTime();

// The composite a draw of the transparent image cannot do without.
void CompositeAlone(benchmark::State& state) {
    FIBITMAP* image = Pattern(4096, 4096, 32);
    for (auto _ : state) {
        FIBITMAP* composite = FreeImage_Composite(image, FALSE, nullptr, nullptr);
        benchmark::DoNotOptimize(composite);
        FreeImage_Unload(composite);
    }
    FreeImage_Unload(image);
}
BENCHMARK(CompositeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the console report as usual, then the ratios the figures are read for.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                FTimes[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* what, const std::string& name, const std::string& baseline,
                    double target) const {
        const auto a = FTimes.find(name);
        const auto b = FTimes.find(baseline);
        if (a == FTimes.end() || b == FTimes.end()) {
            return;
        }
        const double ratio = Median(a->second) / Median(b->second);
        std::printf("%s: %.2f (target <= %.1f) %s\n", what, ratio, target,
                    ratio <= target ? "met" : "MISSED");
    }

private:
    // With --benchmark_repetitions each run counts once.
    static double Median(std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    std::map<std::string, std::vector<double>> FTimes;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("opaque 6000x4000 over 600x400, drawn into 800x600",
                        "DrawOpaque/6000/4000/real_time", "DrawOpaque/600/400/real_time", 1.5);
    reporter.PrintRatio("transparent 4096x4096 draw over its composite alone",
                        "DrawTransparent/real_time", "CompositeAlone/real_time", 1.2);
    benchmark::Shutdown();
    return 0;
}
