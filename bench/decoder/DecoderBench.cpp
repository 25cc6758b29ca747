// Loading an RGBA PNG through the decoder process, weighed against FreeImage_Load of the same
// file in this process, the two interleaved in one run. Each case reports both times, their
// ratio, and the time the decoder process adds.
//
// Three kinds of content: flat graphics that compress about 200:1 and decode fastest, so
// the decoder's own costs weigh most; a smooth rendering with fine noise, about 6:1; and
// photo-like noise, about 2.4:1.
#include "DecoderProcess.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;

enum TContent { Flat = 0, Smooth = 1, Photo = 2 };

// A temporary folder with the PNG files, each made on first use.
class TFiles {
public:
    TFiles() {
        char pattern[] = "/tmp/bench_decoder.XXXXXX";
        if (mkdtemp(pattern))
            FDir = pattern;
    }
    ~TFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(FDir, ignored);
    }
    TFiles(const TFiles&) = delete;
    TFiles& operator=(const TFiles&) = delete;

    std::string Png(int side, TContent content) {
        const std::string path =
            FDir + "/rgba" + std::to_string(side) + "-" + std::to_string(content) + ".png";
        if (std::filesystem::exists(path))
            return path;
        FIBITMAP* image = FreeImage_Allocate(side, side, 32);
        for (int y = 0; y < side; ++y) {
            BYTE* row = FreeImage_GetScanLine(image, y);
            for (int x = 0; x < side; ++x) {
                unsigned hash = (x * 73856093u) ^ (y * 19349663u);
                hash ^= hash >> 13;
                hash *= 0x5bd1e995u;
                hash ^= hash >> 15;
                const unsigned noise = content == Photo    ? hash
                                       : content == Smooth ? (hash & 0x0303) >> 1
                                                           : 0;
                row[4 * x + FI_RGBA_RED] = static_cast<BYTE>(x * 200 / side + (noise & 15));
                row[4 * x + FI_RGBA_GREEN] = static_cast<BYTE>(y * 200 / side + (noise >> 4 & 15));
                row[4 * x + FI_RGBA_BLUE] = static_cast<BYTE>((x + y) * 100 / side);
                row[4 * x + FI_RGBA_ALPHA] = static_cast<BYTE>(255 - x * 64 / side);
            }
        }
        FreeImage_Save(FIF_PNG, image, path.c_str(), PNG_DEFAULT);
        FreeImage_Unload(image);
        return path;
    }

private:
    std::string FDir;
};

TFiles& Files() {
    static TFiles files;
    return files;
}

double Seconds(TClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_DecoderOverInProcessPng(benchmark::State& state) {
    const std::string path =
        Files().Png(static_cast<int>(state.range(0)), static_cast<TContent>(state.range(1)));
    double inProcess = 0;
    double decoder = 0;
    for (auto _ : state) {
        const auto start = TClock::now();
        FIBITMAP* local = FreeImage_Load(FIF_PNG, path.c_str(), 0);
        const auto middle = TClock::now();
        TDecodeResult remote = DecodeInSubprocess(path, FIF_PNG, 0);
        const auto end = TClock::now();
        const bool loaded = local && remote.status == TDecodeStatus::Loaded;
        FreeImage_Unload(local);
        remote.image.reset();
        if (!loaded) {
            state.SkipWithError("a load failed");
            break;
        }
        inProcess += Seconds(middle - start);
        decoder += Seconds(end - middle);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["in_process_ms"] = 1e3 * inProcess / n;
    state.counters["decoder_ms"] = 1e3 * decoder / n;
    state.counters["added_ms"] = 1e3 * (decoder - inProcess) / n;
    state.counters["ratio"] = inProcess > 0 ? decoder / inProcess : 0;
    state.counters["file_kib"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
}
BENCHMARK(BM_DecoderOverInProcessPng)
    ->ArgNames({"side", "content"})
    ->Args({64, Photo})
    ->Args({4096, Flat})
    ->Args({4096, Smooth})
    ->Args({4096, Photo})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    // Other work on the machine slows the two processes more than the one; the median of
    // several runs stands for a quiet machine better than any one run.
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
