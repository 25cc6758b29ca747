#include "FreeBitmap.h"
#include "RatioReporter.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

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

void PrintRatio(const RatioReporter& times, const char* what, const std::string& name,
                const std::string& baseline, double target) {
    if (const auto ratio = times.Ratio(name, baseline)) {
        std::printf("%s: %.2f (target <= %.1f) %s\n", what, *ratio, target,
                    *ratio <= target ? "met" : "MISSED");
    }
}

} // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return RunWithRatios(argc, argv, reporter, [](const RatioReporter& times) {
        PrintRatio(times, "opaque 6000x4000 over 600x400, drawn into 800x600",
                   "DrawOpaque/6000/4000/real_time", "DrawOpaque/600/400/real_time", 1.5);
        PrintRatio(times, "transparent 4096x4096 draw over its composite alone",
                   "DrawTransparent/real_time", "CompositeAlone/real_time", 1.2);
    });
}
