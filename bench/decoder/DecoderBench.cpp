// What a user waits for when opening a file: LoadFromFile through the decoder process and
// the first draw into the window's pane, weighed against FreeImage_Load in this process and
// the same draw, and against Qt's own reader; the two interleaved in one run. Each case
// reports both times and their ratio. A decoder is always waiting when an open starts, as
// it is when a person opens a file; the start of the next one runs meanwhile, as it does
// for them. Opens back to back, whose decoder is still starting, are weighed against that.
//
// Also: the memory an open takes, measured in a process of its own, a 20000 x 20000 PNG
// opened while both cores are kept busy, and a page of a TIFF against that page alone.
#include "BenchFiles.h"
#include "FreeBitmap.h"

#include <FreeImage.h>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

// The window's default left pane.
constexpr int PaneWidth = 279;
constexpr int PaneHeight = 301;

double Milliseconds(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The first draw into the pane, as the window's paint does it.
void DrawIntoPane(TFreeWinBitmap& holder, QImage& pane) {
    QPainter painter(&pane);
    TDeviceContext dc(painter, Qt::lightGray);
    holder.Draw(&dc, TRect{0, 0, PaneWidth, PaneHeight});
}

TClock::duration OpenThroughDecoder(const std::string& path, QImage& pane, bool& ok) {
    // As when a person opens a file, a decoder is waiting.
    DecoderReady(std::chrono::minutes(1));
    const auto start = TClock::now();
    TFreeWinBitmap holder;
    ok = holder.LoadFromFile(path) && ok;
    DrawIntoPane(holder, pane);
    return TClock::now() - start;
}

TClock::duration OpenInProcess(const std::string& path, QImage& pane, bool& ok) {
    const auto start = TClock::now();
    TFreeWinBitmap holder;
    FIBITMAP* image = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
    ok = image && ok;
    holder.ReplaceImage(image);
    DrawIntoPane(holder, pane);
    return TClock::now() - start;
}

TClock::duration OpenWithQt(const std::string& path, QImage& pane, bool& ok) {
    const auto start = TClock::now();
    QImageReader reader(QString::fromStdString(path));
    const QImage image = reader.read();
    ok = !image.isNull() && ok;
    QPainter painter(&pane);
    painter.drawImage(QRect(0, 0, PaneWidth, PaneHeight), image);
    return TClock::now() - start;
}

// Medians of both ways and their ratio as the case's counters; a failed open fails the case.
void ReportRatio(benchmark::State& state, bool ok, const std::string& oursName,
                 const std::vector<double>& ours, const std::string& baseName,
                 const std::vector<double>& base) {
    if (!ok) {
        state.SkipWithError("an open failed");
        return;
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters[oursName + "_ms"] = median(ours);
    state.counters[baseName + "_ms"] = median(base);
    state.counters["ratio"] = median(ours) / median(base);
    state.counters["added_ms"] = median(ours) - median(base);
}

using TOpen = TClock::duration (*)(const std::string&, QImage&, bool&);

// Both ways in turn, each iteration; the ratio is that of their medians.
void Compare(benchmark::State& state, TBenchFile kind, TOpen baseline, const char* baselineName) {
    const std::string path = BenchFile(kind);
    if (path.empty()) {
        state.SkipWithError("the file could not be made");
        return;
    }
    QImage pane(PaneWidth, PaneHeight, QImage::Format_RGB32);
    std::vector<double> ours, theirs;
    bool ok = true;
    PrepareDecoder();
    for (auto _ : state) {
        const double base = Milliseconds(baseline(path, pane, ok));
        const double decoder = Milliseconds(OpenThroughDecoder(path, pane, ok));
        theirs.push_back(base);
        ours.push_back(decoder);
        state.SetIterationTime(decoder / 1e3);
    }
    ReportRatio(state, ok, "ours", ours, baselineName, theirs);
}

void BM_OpenOverInProcess(benchmark::State& state) {
    Compare(state, static_cast<TBenchFile>(state.range(0)), OpenInProcess, "in_process");
}
BENCHMARK(BM_OpenOverInProcess)
    ->ArgName("kind")
    ->Arg(PhotoJpeg)
    ->Arg(RgbaPng)
    ->Arg(Rgb16Tiff)
    ->Arg(TinyPng)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

// Opens back to back, as when a person steps through a folder quickly: the next open
// starts while the decoder for it is still starting. Against an open with a decoder waiting,
// in turn each iteration.
void BM_BackToBackOverReady(benchmark::State& state) {
    const std::string path = BenchFile(static_cast<TBenchFile>(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("the file could not be made");
        return;
    }
    QImage pane(PaneWidth, PaneHeight, QImage::Format_RGB32);
    const auto open = [&](bool& ok) {
        const auto start = TClock::now();
        TFreeWinBitmap holder;
        ok = holder.LoadFromFile(path) && ok;
        DrawIntoPane(holder, pane);
        return Milliseconds(TClock::now() - start);
    };
    std::vector<double> ready, backToBack;
    bool ok = true;
    PrepareDecoder();
    for (auto _ : state) {
        DecoderReady(std::chrono::minutes(1));
        ready.push_back(open(ok));
        // Right after an open ends its decoder's successor is only being started.
        backToBack.push_back(open(ok));
        state.SetIterationTime(backToBack.back() / 1e3);
    }
    ReportRatio(state, ok, "back_to_back", backToBack, "ready", ready);
}
BENCHMARK(BM_BackToBackOverReady)
    ->ArgName("kind")
    ->Arg(TinyPng)
    ->Arg(PhotoJpeg)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

// The 6000 x 4000 photo saved again by FreeImage with Adobe RGB (1998) (colord-data's profile)
// and without a profile, from the same pixels with the same settings.
std::string PhotoWithProfile(bool adobeRgb) {
    const std::string photo = BenchFile(PhotoJpeg);
    const std::string path =
        photo.substr(0, photo.size() - 4) + (adobeRgb ? "-adobe" : "-plain") + ".jpg";
    if (photo.empty() || std::filesystem::exists(path))
        return photo.empty() ? std::string() : path;
    FIBITMAP* image = FreeImage_Load(FIF_JPEG, photo.c_str(), 0);
    if (!image)
        return {};
    if (adobeRgb) {
        std::ifstream file("/usr/share/color/icc/colord/AdobeRGB1998.icc", std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        FreeImage_CreateICCProfile(image, bytes.data(), static_cast<long>(bytes.size()));
    }
    const std::string partial = path + ".part";
    const bool saved = FreeImage_Save(FIF_JPEG, image, partial.c_str(), JPEG_QUALITYGOOD);
    FreeImage_Unload(image);
    if (saved)
        std::filesystem::rename(partial, path);
    return saved ? path : std::string();
}

// Opening the photo with a profile against the same without, both through the decoder and
// in turn each iteration: the open alone, or with the pane's first paint.
void BM_ProfiledPhoto(benchmark::State& state) {
    const bool paint = state.range(0) != 0;
    const std::string profiled = PhotoWithProfile(true);
    const std::string plain = PhotoWithProfile(false);
    if (profiled.empty() || plain.empty()) {
        state.SkipWithError("the files could not be made");
        return;
    }
    QImage pane(PaneWidth, PaneHeight, QImage::Format_RGB32);
    std::vector<double> withProfile, without;
    bool ok = true;
    PrepareDecoder();
    const auto open = [&](const std::string& path) {
        DecoderReady(std::chrono::minutes(1));
        const auto start = TClock::now();
        TFreeWinBitmap holder;
        ok = holder.LoadFromFile(path) && ok;
        if (paint)
            DrawIntoPane(holder, pane);
        return Milliseconds(TClock::now() - start);
    };
    for (auto _ : state) {
        without.push_back(open(plain));
        withProfile.push_back(open(profiled));
        state.SetIterationTime(withProfile.back() / 1e3);
    }
    ReportRatio(state, ok, "profile", withProfile, "none", without);
}
BENCHMARK(BM_ProfiledPhoto)
    ->ArgName("first_paint")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

void BM_OpenOverQt(benchmark::State& state) {
    Compare(state, PhotoJpeg, OpenWithQt, "qt");
}
BENCHMARK(BM_OpenOverQt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// Peak memory of a process that opens the file, over the image's own bytes: measured by
// this program run again with --peak FILE, which loads and reports its own peak.
void BM_PeakMemory(benchmark::State& state) {
    const TBenchFile kind = static_cast<TBenchFile>(state.range(0));
    const std::string path = BenchFile(kind);
    const std::string report = path + ".peak";
    double ratio = 0;
    for (auto _ : state) {
        std::filesystem::remove(report);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--peak"),
                        const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        int status = 0;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        std::ifstream in(report);
        double peakBytes = 0, imageBytes = 0;
        in >> peakBytes >> imageBytes;
        ratio = imageBytes > 0 ? peakBytes / imageBytes : 0;
        state.counters["peak_mib"] = peakBytes / (1 << 20);
        state.counters["image_mib"] = imageBytes / (1 << 20);
    }
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_PeakMemory)
    ->ArgName("kind")
    ->Arg(HugePng)
    ->Arg(Rgb16Tiff)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Kilobytes of a /proc/self/status field.
double StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::atof(line.c_str() + std::strlen(field) + 1);
    return 0;
}

int MeasurePeak(const char* path) {
    PrepareDecoder();
    DecoderReady(std::chrono::minutes(1));
    // What the process holds before the open, and at most during it.
    const double before = StatusKib("VmRSS:");
    TFreeWinBitmap holder;
    if (!holder.LoadFromFile(path))
        return 1;
    const size_t imageBytes =
        size_t{FreeImage_GetPitch(holder.Image())} * FreeImage_GetHeight(holder.Image());
    // Pixels mapped from the decoder's memory count once read, as drawing or converting
    // the image reads them: every page is read, so that the image's memory is all counted.
    const auto* bits =
        reinterpret_cast<const volatile std::byte*>(FreeImage_GetBits(holder.Image()));
    for (size_t at = 0; at < imageBytes; at += 4096)
        static_cast<void>(bits[at]);
    const double peak = StatusKib("VmHWM:");
    std::ofstream(std::string(path) + ".peak")
        << (peak - before) * 1024 << " " << static_cast<double>(imageBytes);
    return 0;
}

// The 20000 x 20000 PNG while two other threads keep both cores busy: it must load, not be
// stopped by a time cap.
void BM_HugePngWithBothCoresBusy(benchmark::State& state) {
    const std::string path = BenchFile(HugePng);
    std::atomic<bool> busy{true};
    std::vector<std::thread> hogs;
    for (int i = 0; i < 2; ++i)
        hogs.emplace_back([&busy] {
            volatile unsigned long spin = 0;
            while (busy.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    bool loaded = true;
    for (auto _ : state) {
        TFreeWinBitmap holder;
        loaded = holder.LoadFromFile(path) && loaded;
        state.counters["outcome"] = static_cast<double>(holder.LastLoadOutcome().status);
    }
    busy = false;
    for (std::thread& hog : hogs)
        hog.join();
    if (!loaded)
        state.SkipWithError("the load was stopped");
}
BENCHMARK(BM_HugePngWithBothCoresBusy)->Unit(benchmark::kMillisecond)->Iterations(1);

// The pages of a document: 10 pages of 2000 x 1500 RGB, and its second page as a file of its
// own, made once beside the benchmarks.
struct TPagedFiles {
    std::string pages;
    std::string secondPage;
};

TFreeImagePtr DocumentPage(int page) {
    constexpr int Width = 2000, Height = 1500;
    TFreeImagePtr image(FreeImage_Allocate(Width, Height, 24));
    for (int y = 0; y < Height; ++y) {
        BYTE* row = FreeImage_GetScanLine(image.get(), y);
        for (int x = 0; x < Width; ++x) {
            BYTE* pixel = row + 3 * x;
            pixel[FI_RGBA_RED] = static_cast<BYTE>(Sample(x + page, y, 0, Width, Height));
            pixel[FI_RGBA_GREEN] = static_cast<BYTE>(Sample(x, y + page, 1, Width, Height));
            pixel[FI_RGBA_BLUE] = static_cast<BYTE>(Sample(x, y, 2, Width, Height) + page);
        }
    }
    return image;
}

TPagedFiles PagedFiles() {
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "files";
    std::filesystem::create_directories(folder);
    const TPagedFiles files{(folder / "pages-10.tif").string(),
                            (folder / "page-2-alone.tif").string()};
    if (!std::filesystem::exists(files.secondPage)) {
        const std::string partial = files.pages + ".part";
        FIMULTIBITMAP* pages =
            FreeImage_OpenMultiBitmap(FIF_TIFF, partial.c_str(), TRUE, FALSE, FALSE);
        if (!pages)
            return {};
        for (int page = 0; page < 10; ++page)
            FreeImage_AppendPage(pages, DocumentPage(page).get());
        if (!FreeImage_CloseMultiBitmap(pages, TIFF_DEFAULT))
            return {};
        std::filesystem::rename(partial, files.pages);
        const std::string alone = files.secondPage + ".part";
        if (!FreeImage_Save(FIF_TIFF, DocumentPage(1).get(), alone.c_str(), TIFF_DEFAULT))
            return {};
        std::filesystem::rename(alone, files.secondPage);
    }
    return files;
}

TClock::duration OpenPage(const std::string& path, uint32_t page, QImage& pane, bool& ok) {
    DecoderReady(std::chrono::minutes(1));
    const auto start = TClock::now();
    TFreeWinBitmap holder;
    TLoadRequest request;
    request.asks = WindowAsks;
    request.page = page;
    ok = holder.LoadFromFile(path, request) && ok;
    DrawIntoPane(holder, pane);
    return TClock::now() - start;
}

// Paging from the first page of a 10-page TIFF to its second, as the window does, against
// opening that page as a file of its own; both with the window's asks, in turn each
// iteration.
void BM_PageOverItsOwnFile(benchmark::State& state) {
    const TPagedFiles files = PagedFiles();
    if (files.pages.empty()) {
        state.SkipWithError("the files could not be made");
        return;
    }
    QImage pane(PaneWidth, PaneHeight, QImage::Format_RGB32);
    std::vector<double> paged, alone;
    bool ok = true;
    PrepareDecoder();
    for (auto _ : state) {
        alone.push_back(Milliseconds(OpenPage(files.secondPage, 0, pane, ok)));
        const double page = Milliseconds(OpenPage(files.pages, 1, pane, ok));
        paged.push_back(page);
        state.SetIterationTime(page / 1e3);
    }
    ReportRatio(state, ok, "page", paged, "own_file", alone);
}
BENCHMARK(BM_PageOverItsOwnFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--peak")
        return MeasurePeak(argv[2]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("Targets: open ratio <= 1.0 (JPEG), <= 1.1 (PNG, 16-bit TIFF), <= 3 (64x64 PNG), "
                "<= 1.0 over Qt; peak memory ratio <= 1.1; a photo with a profile over one "
                "without: open <= 1.1, open and first paint <= 1.2; a TIFF's second page over "
                "that page as its own file <= 1.2.\n");
    return 0;
}
