// Copies between FreeImage images and 32-bit bitmaps, each weighed against a plain memcpy of
// the same bytes measured in the same run. Ratios are printed after the table.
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

// A square 32-bit picture, and a photo-sized 24-bit one.
constexpr int Side = 4096;
constexpr std::size_t Pixels = std::size_t{Side} * Side;
constexpr std::size_t Bytes = Pixels * sizeof(TColor32);
constexpr int PhotoWidth = 6000;
constexpr int PhotoHeight = 4000;
// The size of the photo once widened to 32 bits, 6000 * 4000 * 4 = 96,000,000 bytes, as that is
// what a conversion has to write.
constexpr std::size_t PhotoBytes = std::size_t{PhotoWidth} * PhotoHeight * sizeof(TColor32);

// Warm buffers shared by every case: filled once, so no case pays for first touch unless it
// makes fresh memory itself.
struct Buffers {
    Buffers() : source(Pixels), target(Pixels) {
        for (std::size_t i = 0; i < Pixels; ++i) {
            // The product is cut to 32 bits; as the multiplier is odd, no two pixels get the same
            // value.
            source[i] = static_cast<TColor32>(i * 2654435761u);
        }
        std::memcpy(target.data(), source.data(), Bytes);
        image = FreeImage_Allocate(Side, Side, 32);
        // One memcpy is enough because 32-bit rows have no padding: the pitch is exactly 4 * Side.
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

// Built on the first call, which each case makes before its timed loop, so the filling is not
// measured. Cases only read source, image and bitmap; target is scratch that they overwrite. Bind
// the result by reference: a copied Buffers would unload the same image twice.
Buffers& Warm() {
    static Buffers buffers;
    return buffers;
}

// The 24-bit image with two buffers as large as its 32-bit result, so that PhotoMemcpy moves as
// many bytes as a conversion writes. It is apart from Buffers so that a run without photo cases
// never allocates it.
struct Photo {
    Photo() : source(PhotoBytes / sizeof(TColor32)), target(PhotoBytes / sizeof(TColor32)) {
        image = FreeImage_Allocate(PhotoWidth, PhotoHeight, 24);
        BYTE* bits = FreeImage_GetBits(image);
        const std::size_t imageBytes = std::size_t{FreeImage_GetPitch(image)} * PhotoHeight;
        for (std::size_t i = 0; i < imageBytes; ++i) {
            // The shift takes higher bits of the product, since its lowest byte would repeat every
            // 256 bytes.
            bits[i] = static_cast<BYTE>((i * 2654435761u) >> 13);
        }
        // The image's 18000 * 4000 = 72,000,000 bytes fit in source; the rest keeps the vector's
        // zeros.
        std::memcpy(source.data(), bits, imageBytes);
        std::memcpy(target.data(), source.data(), PhotoBytes);
    }
    ~Photo() { FreeImage_Unload(image); }
    FIBITMAP* image = nullptr;
    std::vector<TColor32> source;
    std::vector<TColor32> target;
};

Photo& WarmPhoto() {
    static Photo photo;
    return photo;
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

// The QImage borrows the pixels without copying them, so the vector must outlive it and must not
// be resized meanwhile.
QImage Wrapped(const std::vector<TColor32>& pixels) {
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), Side, Side, QImage::Format_ARGB32);
}

// Into memory that already exists.

void Memcpy(benchmark::State& state) {
    auto& w = Warm();
    for (auto _ : state) {
        std::memcpy(w.target.data(), w.source.data(), Bytes);
        // Makes the compiler treat the written memory as observed, so that it cannot drop a copy
        // whose result nobody reads.
        benchmark::ClobberMemory();
    }
}

void CopyToBitmap(benchmark::State& state) {
    auto& w = Warm();
    TBitmap32 bitmap;
    bitmap.SetSize(Side, Side);
    // Touches every page before timing starts; otherwise the first pass would also pay for the
    // system handing out the memory.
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

void PhotoMemcpy(benchmark::State& state) {
    auto& p = WarmPhoto();
    for (auto _ : state) {
        std::memcpy(p.target.data(), p.source.data(), PhotoBytes);
        benchmark::ClobberMemory();
    }
}

void PhotoToBitmap(benchmark::State& state) {
    auto& p = WarmPhoto();
    TBitmap32 bitmap;
    // An untimed first copy gives the bitmap its size and touches its memory, so the loop measures
    // conversion alone.
    CopyToBitmap32(p.image, &bitmap);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CopyToBitmap32(p.image, &bitmap));
        benchmark::ClobberMemory();
    }
}

// Into a fresh bitmap, which has no size before the copy and is released within the timed
// region too.

void FirstCopyToBitmap(benchmark::State& state) {
    auto& w = Warm();
    for (auto _ : state) {
        TBitmap32 bitmap;
        benchmark::DoNotOptimize(CopyToBitmap32(w.image, &bitmap));
        benchmark::ClobberMemory();
    }
}

void FirstPhotoToBitmap(benchmark::State& state) {
    auto& p = WarmPhoto();
    for (auto _ : state) {
        TBitmap32 bitmap;
        benchmark::DoNotOptimize(CopyToBitmap32(p.image, &bitmap));
        benchmark::ClobberMemory();
    }
}

// Into new memory of the C library's, as QImage gets it.

void FreshMemcpy(benchmark::State& state) {
    auto& w = Warm();
    for (auto _ : state) {
        // The for_overwrite form leaves the memory unset; plain make_unique would zero it first
        // and add that pass to the baseline.
        const auto target = std::make_unique_for_overwrite<TColor32[]>(Pixels);
        std::memcpy(target.get(), w.source.data(), Bytes);
        benchmark::ClobberMemory();
    }
}

void QImageMirrored(benchmark::State& state) {
    auto& w = Warm();
    const QImage wrapped = Wrapped(w.source);
    for (auto _ : state) {
        // Flips top to bottom only. Allocating and releasing the result are both timed, as in
        // FreshMemcpy.
        QImage mirrored = wrapped.mirrored(false, true);
        benchmark::DoNotOptimize(mirrored.constBits());
    }
}

// Into a new FreeImage image.

void AllocateAndMemcpy(benchmark::State& state) {
    auto& w = Warm();
    for (auto _ : state) {
        FIBITMAP* image = FreeImage_Allocate(Side, Side, 32);
        std::memcpy(FreeImage_GetBits(image), w.source.data(), Bytes);
        benchmark::ClobberMemory();
        // The release is timed here and in the two cases below, so their ratios compare the same
        // whole life of an image.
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

// Five runs of each, in a shuffled order, so that each ratio's two medians come from the same
// stretch of a shared machine's load.
constexpr int kRepetitions = 5;
// What the library appends to a case's name for the settings in Timed, giving for example
// "Memcpy/repeats:5/real_time". It must change together with kRepetitions or UseRealTime, or Ratio
// finds no times and the ratio lines vanish without an error.
constexpr const char* kRunName = "/repeats:5/real_time";

// Every case needs the same unit, because the reporter divides times already converted to it. An
// odd number of repetitions gives a true middle value as the median.
void Timed(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
}

// Each case is registered under its function's name, which the strings in main repeat; rename both
// together.
BENCHMARK(Memcpy)->Apply(Timed);
BENCHMARK(CopyToBitmap)->Apply(Timed);
BENCHMARK(NaiveCopy)->Apply(Timed);
BENCHMARK(FirstCopyToBitmap)->Apply(Timed);
BENCHMARK(PhotoMemcpy)->Apply(Timed);
BENCHMARK(PhotoToBitmap)->Apply(Timed);
BENCHMARK(FirstPhotoToBitmap)->Apply(Timed);
BENCHMARK(FreshMemcpy)->Apply(Timed);
BENCHMARK(QImageMirrored)->Apply(Timed);
BENCHMARK(AllocateAndMemcpy)->Apply(Timed);
BENCHMARK(CreateFromBitmap)->Apply(Timed);
BENCHMARK(AllocateAndNaiveCopy)->Apply(Timed);

} // namespace

int main(int argc, char** argv) {
    // The command line may still switch the shuffle off.
    std::vector<char*> args(argv, argv + argc);
    // A writable array, since the arguments are char*, and it must live until RunWithRatios
    // returns.
    char shuffled[] = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name, ahead of the user's own arguments, because the last
    // setting of a flag wins.
    args.insert(args.begin() + 1, shuffled);
    int count = static_cast<int>(args.size());
    RatioReporter reporter(RatioReporter::OO_Tabular);
    return RunWithRatios(count, args.data(), reporter, [](const RatioReporter& times) {
        // Prints one line per pair; a target of 0 marks a peer shown for comparison only. Medians
        // of 6 ms and 5 ms give 1.20, which meets 1.4. The unrounded value is compared, so 1.404
        // prints as 1.40 and still counts as MISSED. The exit code does not depend on the verdict.
        const auto ratio = [&times](const char* name, const char* baseline, double target) {
            const auto value =
                times.Ratio(std::string(name) + kRunName, std::string(baseline) + kRunName);
            // Either case may have been left out by a filter on the command line; its line is then
            // skipped, though the headings still appear.
            if (!value) {
                return;
            }
            std::printf("%-20s / %-17s = %6.2f", name, baseline, *value);
            if (target > 0) {
                std::printf("  (target <= %.1f: %s)\n", target,
                            *value <= target ? "met" : "MISSED");
            } else {
                std::printf("  (peer)\n");
            }
        };
        std::printf("\nRatios (same run):\n");
        std::printf("4096 x 4096, 32 bits a pixel, into a bitmap of that size:\n");
        ratio("CopyToBitmap", "Memcpy", 1.4);
        ratio("NaiveCopy", "Memcpy", 0);
        std::printf("into a fresh bitmap, against a warm memcpy:\n");
        ratio("FirstCopyToBitmap", "Memcpy", 4);
        std::printf("6000 x 4000, 24 bits a pixel, against a warm memcpy of the 32-bit result:\n");
        ratio("PhotoToBitmap", "PhotoMemcpy", 2);
        ratio("FirstPhotoToBitmap", "PhotoMemcpy", 4);
        std::printf("into new memory:\n");
        ratio("QImageMirrored", "FreshMemcpy", 0);
        ratio("CreateFromBitmap", "AllocateAndMemcpy", 1.3);
        ratio("AllocateAndNaiveCopy", "AllocateAndMemcpy", 0);
    });
}
