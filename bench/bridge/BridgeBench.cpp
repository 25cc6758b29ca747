// Copies of 4096 x 4096 32-bit pixels, each weighed against a plain memcpy of the same
// bytes measured in the same run. Ratios are printed after the table.
#include "Bitmap32.h"
#include "Pixmeld.h"
#include "RatioReporter.h"

#include <FreeImage.h>
#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Side = 4096;
constexpr std::size_t Pixels = std::size_t{Side} * Side;
constexpr std::size_t Bytes = Pixels * sizeof(TColor32);

// Warm buffers shared by every case: filled once, so no case pays for first touch.
struct Buffers {
    Buffers() : source(Pixels), target(Pixels) {
        for (std::size_t i = 0; i < Pixels; ++i) {
            source[i] = static_cast<TColor32>(i * 2654435761u);
        }
        std::memcpy(target.data(), source.data(), Bytes);
        image = FreeImage_Allocate(Side, Side, 32);
        std::memcpy(FreeImage_GetBits(image), source.data(), Bytes);
        bitmap.SetSize(Side, Side);
        std::memcpy(bitmap.Bits(), source.data(), Bytes);
    }
    ~Buffers() { FreeImage_Unload(image); }
    std::vector<TColor32> source;
    std::vector<TColor32> target;
    FIBITMAP* image = nullptr;
    TBitmap32 bitmap;
};

Buffers& Warm() {
    static Buffers buffers;
    return buffers;
}

// Row y of the destination from row Side-1-y of the source, one pixel at a time.
void NaiveFlip(const TColor32* src, TColor32* dst) {
    for (int y = 0; y < Side; ++y) {
        const TColor32* from = src + std::size_t(Side - 1 - y) * Side;
        TColor32* to = dst + std::size_t(y) * Side;
        for (int x = 0; x < Side; ++x) {
            to[x] = from[x];
        }
    }
}

QImage Wrapped(const std::vector<TColor32>& pixels) {
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), Side, Side, QImage::Format_ARGB32);
}

// Into memory that already exists.

void Memcpy(benchmark::State& state) {
    auto& w = Warm();
    for (auto _ : state) {
        std::memcpy(w.target.data(), w.source.data(), Bytes);
        benchmark::ClobberMemory();
    }
}

void CopyToBitmap(benchmark::State& state) {
    auto& w = Warm();
    TBitmap32 bitmap;
    bitmap.SetSize(Side, Side);
    std::memset(bitmap.Bits(), 0, Bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CopyToBitmap32(w.image, &bitmap));
        benchmark::ClobberMemory();
    }
}

void NaiveCopy(benchmark::State& state) {
    auto& w = Warm();
    for (auto _ : state) {
        NaiveFlip(w.source.data(), w.target.data());
        benchmark::ClobberMemory();
    }
}

void QImageMirrored(benchmark::State& state) {
    auto& w = Warm();
    const QImage wrapped = Wrapped(w.source);
    for (auto _ : state) {
        QImage mirrored = wrapped.mirrored(false, true);
        benchmark::DoNotOptimize(mirrored.constBits());
    }
}

// Into a new image.

void AllocateAndMemcpy(benchmark::State& state) {
    auto& w = Warm();
    for (auto _ : state) {
        FIBITMAP* image = FreeImage_Allocate(Side, Side, 32);
        std::memcpy(FreeImage_GetBits(image), w.source.data(), Bytes);
        benchmark::ClobberMemory();
        FreeImage_Unload(image);
    }
}

void CreateFromBitmap(benchmark::State& state) {
    auto& w = Warm();
    for (auto _ : state) {
        FIBITMAP* image = CreateFromBitmap32(&w.bitmap);
        benchmark::ClobberMemory();
        FreeImage_Unload(image);
    }
}

void AllocateAndNaiveCopy(benchmark::State& state) {
    auto& w = Warm();
    for (auto _ : state) {
        FIBITMAP* image = FreeImage_Allocate(Side, Side, 32);
        NaiveFlip(w.source.data(), reinterpret_cast<TColor32*>(FreeImage_GetBits(image)));
        benchmark::ClobberMemory();
        FreeImage_Unload(image);
    }
}

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyToBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NaiveCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QImageMirrored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AllocateAndMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CreateFromBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AllocateAndNaiveCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    RatioReporter reporter(RatioReporter::OO_Tabular);
    return RunWithRatios(argc, argv, reporter, [](const RatioReporter& times) {
        const auto ratio = [&times](const char* name, const char* baseline, const char* target) {
            const auto value =
                times.Ratio(std::string(name) + "/real_time", std::string(baseline) + "/real_time");
            if (value) {
                std::printf("%-22s / %-18s = %5.2f  %s\n", name, baseline, *value, target);
            }
        };
        std::printf("\nRatios (same run):\n");
        ratio("CopyToBitmap", "Memcpy", "(target <= 1.4)");
        ratio("NaiveCopy", "Memcpy", "(peer)");
        ratio("QImageMirrored", "Memcpy", "(peer)");
        ratio("CreateFromBitmap", "AllocateAndMemcpy", "(target <= 1.3)");
        ratio("AllocateAndNaiveCopy", "AllocateAndMemcpy", "(peer)");
        ratio("QImageMirrored", "AllocateAndMemcpy", "(peer)");
    });
}
