/*
 * Times TFreeWinBitmap drawing synthetic images and compares the results in pairs. Each benchmark
 * builds its image, gives it to a holder (or to PaintAnew, the baseline that makes its display
 * image at every draw) and draws into a QImage-backed Surface; only the work inside the state loop
 * is timed. main runs the benchmarks through a RatioReporter, then looks the times up by the
 * benchmarks' full names and prints their ratios. Those names come from the registrations, so
 * changing a function, capture name, argument or repetition count means changing the strings in
 * main too.
 */
#include "FreeBitmap.h"
#include "RatioReporter.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int kSurfaceWidth = 800;
constexpr int kSurfaceHeight = 600;
// The left pane of the window as it opens.
constexpr int kPaneWidth = 279;
constexpr int kPaneHeight = 301;

// A busy pattern, so that no pixel repeats its neighbour; 32-bit pixels get a varying alpha.
FIBITMAP* Pattern(int width, int height, int bpp) {
    FIBITMAP* image = FreeImage_Allocate(width, height, bpp);
    // The bytes that hold pixels, without the padding at the line's end: 4096 pixels of 24 bits
    // give 12288.
    const unsigned bytes = FreeImage_GetLine(image);
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(image, y);
        for (unsigned i = 0; i < bytes; ++i) {
            // The sum wraps at 256: byte 100 of row 2 is 700 + 26 = 726, stored as 214. One pixel
            // on, the same channel has moved by 21 at 24 bits and by 28 at 32 bits.
            line[i] = static_cast<BYTE>(i * 7 + y * 13);
        }
    }
    return image;
}

// The same for 16 bits a channel.
FIBITMAP* Pattern16(int width, int height) {
    FIBITMAP* image = FreeImage_AllocateT(FIT_RGB16, width, height);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<WORD*>(FreeImage_GetScanLine(image, y));
        // Three 16-bit samples a pixel, so a row of 8000 pixels has 24000 of them. The values wrap
        // at 65536: sample 300 of row 0 is 78900, stored as 13364.
        for (int i = 0; i < 3 * width; ++i) {
            line[i] = static_cast<WORD>(i * 263 + y * 1031);
        }
    }
    return image;
}

// A kind other than "Rgba" and "Rgb16" gives the 24-bit image, which is how "Opaque" gets its
// picture. The caller has to see to the release of the result.
FIBITMAP* Picture(const std::string& kind, int side) {
    if (kind == "Rgba") {
        return Pattern(side, side, 32);
    }
    if (kind == "Rgb16") {
        return Pattern16(side, side);
    }
    return Pattern(side, side, 24);
}

// A QPainter on a surface of its own, as the window gives each paint.
struct Surface {
    Surface(int width, int height) : image(width, height, QImage::Format_RGB32), painter(&image) {}
    // Makes the compiler take the pixels as used, so that it cannot drop the drawing as work
    // without effect.
    ~Surface() { benchmark::DoNotOptimize(image.constBits()); }
    // The order of the members matters: the painter is built on the image and dc on the painter.
    // They are destroyed in reverse, so the painter ends before the image it paints on.
    QImage image;
    QPainter painter;
    TDeviceContext dc{painter, Qt::black};
    // Right and bottom lie one past the last pixel, so right - left is the full width, 279 for the
    // pane.
    TRect Rect() const { return TRect{0, 0, image.width(), image.height()}; }
};

// One draw of the holder's image stretched over the whole surface.
void DrawInto(benchmark::State& state, FIBITMAP* image) {
    TFreeWinBitmap holder;
    holder.ReplaceImage(image);
    Surface surface(kSurfaceWidth, kSurfaceHeight);
    // No draw comes before this loop, unlike in Repaint, so the holder's first draw is among the
    // timed ones.
    for (auto _ : state) {
        holder.Draw(&surface.dc, surface.Rect());
    }
}

void DrawOpaque(benchmark::State& state) {
    DrawInto(state,
             Pattern(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 24));
}
// The larger image has 100 times the pixels of the smaller (24,000,000 against 240,000), while the
// surface stays the same. The ratio thus shows how far the draw time depends on the size of the
// source.
BENCHMARK(DrawOpaque)
    ->Args({6000, 4000})
    ->Args({600, 400})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A repaint of the pane: the image is unchanged since the paint before. Five runs each, the
// median compared, as other work on the machine comes in bursts.
void Repaint(benchmark::State& state, const std::string& kind, int side) {
    TFreeWinBitmap holder;
    holder.ReplaceImage(Picture(kind, side));
    Surface pane(kPaneWidth, kPaneHeight);
    // Drawn once untimed, so that the loop sees only draws of an image the holder has already
    // drawn.
    holder.Draw(&pane.dc, pane.Rect());
    for (auto _ : state) {
        holder.Draw(&pane.dc, pane.Rect());
    }
}
// Registered under "Repaint/Rgba4096/repeats:5/real_time": Repetitions and UseRealTime both add to
// the name main looks up.
BENCHMARK_CAPTURE(Repaint, Rgba4096, std::string("Rgba"), 4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(Repaint, Opaque4096, std::string("Opaque"), 4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
// The source alone takes 8000 x 8000 x 6 = 384,000,000 bytes. It is paired with Opaque8000, of the
// same side, so that the ratio reflects the kind of pixels and not their number.
BENCHMARK_CAPTURE(Repaint, Rgb16_8000, std::string("Rgb16"), 8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(Repaint, Opaque8000, std::string("Opaque"), 8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// The first paint after a change: the same handle reported again, then drawn.
void FirstPaint(benchmark::State& state, const std::string& kind, int side) {
    TFreeWinBitmap holder;
    holder.ReplaceImage(Picture(kind, side));
    Surface pane(kPaneWidth, kPaneHeight);
    holder.Draw(&pane.dc, pane.Rect());
    for (auto _ : state) {
        // Inside the loop, so the cost of reporting the image counts with that of the draw after
        // it.
        holder.ReplaceImage(holder.Image());
        holder.Draw(&pane.dc, pane.Rect());
    }
}
BENCHMARK_CAPTURE(FirstPaint, Rgba4096, std::string("Rgba"), 4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(FirstPaint, Rgb16_8000, std::string("Rgb16"), 8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// What every paint did before the holder kept its display image: release the one of the
// paint before, make it anew, stretch it. Compared with FirstPaint, five runs each, as a
// run of these has only a few iterations.
class PaintAnew {
public:
    // FreeImage_Unload ignores null, which FPrevious is before the first draw and after one that
    // showed the caller's image itself.
    ~PaintAnew() { FreeImage_Unload(FPrevious); }

    void Draw(HDC dc, TRect rect, FIBITMAP* image) {
        // Released before anything new is made, so that the old display image does not take up
        // memory beside its successor.
        FreeImage_Unload(FPrevious);
        FPrevious = nullptr;
        FIBITMAP* shown = image;
        // Tells whether shown was made here. The caller's image must never be unloaded by this
        // class.
        bool owned = false;
        if (FreeImage_GetImageType(image) != FIT_BITMAP) {
            shown = CreateStandardImage(image);
            owned = true;
        }
        // The 32-bit pattern comes this way. With no background given, FreeImage composes over its
        // checkerboard; if that fails, shown stays as it was and is drawn without compositing.
        if (shown && (FreeImage_HasBackgroundColor(shown) || FreeImage_IsTransparent(shown))) {
            if (FIBITMAP* composite = FreeImage_Composite(shown, FALSE, nullptr, nullptr)) {
                // Here shown is the intermediate standard image, which nothing else refers to once
                // the composite replaces it.
                if (owned) {
                    FreeImage_Unload(shown);
                }
                shown = composite;
                owned = true;
            }
        }
        // Kept for the next Draw or the destructor to release; null when the caller's own image is
        // what gets drawn.
        FPrevious = owned ? shown : nullptr;
        SetStretchBltMode(dc, COLORONCOLOR);
        // A null shown skips the stretch, and a stretch that returns 0 has copied no lines; either
        // way the rectangle is filled instead.
        if (!shown ||
            StretchDIBits(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                          0, 0, static_cast<int>(FreeImage_GetWidth(shown)),
                          static_cast<int>(FreeImage_GetHeight(shown)), FreeImage_GetBits(shown),
                          FreeImage_GetInfo(shown), DIB_RGB_COLORS, SRCCOPY) == 0) {
            FillBackground(dc, rect);
        }
    }

private:
    FIBITMAP* FPrevious = nullptr;
};

void PaintedAnew(benchmark::State& state, const std::string& kind, int side) {
    FIBITMAP* image = Picture(kind, side);
    PaintAnew painter;
    Surface pane(kPaneWidth, kPaneHeight);
    // Leaves a display image behind, so that the first timed draw has one to release like those
    // after it.
    painter.Draw(&pane.dc, pane.Rect(), image);
    for (auto _ : state) {
        painter.Draw(&pane.dc, pane.Rect(), image);
    }
    // The painter is still alive here, but FPrevious never refers to this image, so its destructor
    // does not release it a second time.
    FreeImage_Unload(image);
}
BENCHMARK_CAPTURE(PaintedAnew, Rgba4096, std::string("Rgba"), 4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(PaintedAnew, Rgb16_8000, std::string("Rgb16"), 8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// A 6000 x 4000 photograph as the JPEG reader gives it, with Adobe RGB (1998) (colord-data's
// profile) or without a profile.
FIBITMAP* Photo(bool adobeRgb) {
    FIBITMAP* image = Pattern(6000, 4000, 24);
    if (adobeRgb) {
        std::ifstream file("/usr/share/color/icc/colord/AdobeRGB1998.icc", std::ios::binary);
        // A file that cannot be opened gives an empty string, not an error; PhotoFirstPaint tests
        // for the profile afterwards. FreeImage copies the bytes, so the string may go at the end
        // of the block.
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        FreeImage_CreateICCProfile(image, bytes.data(), static_cast<long>(bytes.size()));
    }
    return image;
}

// The first paint after a change, and a repaint, with the pane converting its colours or not.
void PhotoFirstPaint(benchmark::State& state, bool adobeRgb) {
    TFreeWinBitmap holder;
    holder.ReplaceImage(Photo(adobeRgb));
    // Compares what was asked with what is there: AdobeRgb without a profile gives true != false
    // and stops, so that a paint without conversion is not reported as one with it.
    if (adobeRgb != !ProfileBytes(holder.Image()).isEmpty()) {
        state.SkipWithError("the profile was not attached");
        return;
    }
    Surface pane(kPaneWidth, kPaneHeight);
    holder.Draw(&pane.dc, pane.Rect());
    for (auto _ : state) {
        holder.ReplaceImage(holder.Image());
        holder.Draw(&pane.dc, pane.Rect());
    }
}
BENCHMARK_CAPTURE(PhotoFirstPaint, AdobeRgb, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(PhotoFirstPaint, NoProfile, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// Differs from PhotoFirstPaint in reporting no change between draws. The target of 1.0 in main
// asks that a profile add nothing to a repaint.
void PhotoRepaint(benchmark::State& state, bool adobeRgb) {
    TFreeWinBitmap holder;
    holder.ReplaceImage(Photo(adobeRgb));
    Surface pane(kPaneWidth, kPaneHeight);
    holder.Draw(&pane.dc, pane.Rect());
    for (auto _ : state) {
        holder.Draw(&pane.dc, pane.Rect());
    }
}
BENCHMARK_CAPTURE(PhotoRepaint, AdobeRgb, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(PhotoRepaint, NoProfile, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// Prints nothing when Ratio gives no value. The exact ratio is compared, not the printed one:
// 1.504 against 1.5 shows as 1.50 and still says MISSED.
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
        // DrawOpaque sets no Repetitions, so its names carry the two sizes but no repeats part,
        // unlike those below.
        PrintRatio(times, "opaque 6000x4000 over 600x400, drawn into 800x600",
                   "DrawOpaque/6000/4000/real_time", "DrawOpaque/600/400/real_time", 1.5);
        PrintRatio(times, "repaint of a 4096x4096 RGBA image over an opaque 24-bit one, 279x301",
                   "Repaint/Rgba4096/repeats:5/real_time", "Repaint/Opaque4096/repeats:5/real_time",
                   2.0);
        PrintRatio(times, "repaint of an 8000x8000 16-bit RGB image over an opaque 24-bit one",
                   "Repaint/Rgb16_8000/repeats:5/real_time",
                   "Repaint/Opaque8000/repeats:5/real_time", 2.0);
        PrintRatio(times,
                   "first paint after a change of a 4096x4096 RGBA image over a paint "
                   "that makes its display image anew",
                   "FirstPaint/Rgba4096/repeats:5/real_time",
                   "PaintedAnew/Rgba4096/repeats:5/real_time", 1.1);
        PrintRatio(times, "the same for an 8000x8000 16-bit RGB image",
                   "FirstPaint/Rgb16_8000/repeats:5/real_time",
                   "PaintedAnew/Rgb16_8000/repeats:5/real_time", 1.1);
        // The first paint of an opened file, with its decoding, is weighed in bench_decoder.
        if (const auto ratio = times.Ratio("PhotoFirstPaint/AdobeRgb/repeats:5/real_time",
                                           "PhotoFirstPaint/NoProfile/repeats:5/real_time")) {
            // Printed directly because this ratio has no target to be judged by.
            std::printf("the pane's first paint alone of a 6000x4000 photo in Adobe RGB over one "
                        "without a profile, 279x301: %.2f (the conversion of the pane)\n",
                        *ratio);
        }
        PrintRatio(times,
                   "repaint of a 6000x4000 photo in Adobe RGB over one without a profile, 279x301",
                   "PhotoRepaint/AdobeRgb/repeats:5/real_time",
                   "PhotoRepaint/NoProfile/repeats:5/real_time", 1.0);
    });
}
