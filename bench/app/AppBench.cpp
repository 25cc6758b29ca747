#include "BenchFiles.h"
#include "FreeBitmapLoader.h"
#include "Pixmeld_Main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Processes events until done() holds; false after a few seconds without it.
template <class Done> bool SpinUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The baseline: a plain main window of the same size that paints one widget.
class TBareSurface : public QWidget {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override { painted = true; }
};

void BM_StartUp_BareWindow(benchmark::State& state) {
    for (auto _ : state) {
        QMainWindow window;
        auto* surface = new TBareSurface;
        window.setCentralWidget(surface);
        window.resize(596, 346);
        window.show();
        if (!SpinUntil([&] { return surface->painted; })) {
            state.SkipWithError("the window was never painted");
            return;
        }
    }
}
BENCHMARK(BM_StartUp_BareWindow)->Unit(benchmark::kMillisecond)->Repetitions(5);

// From construction to the first paint of the left pane.
void BM_StartUp_Form1(benchmark::State& state) {
    for (auto _ : state) {
        TForm1 window;
        bool painted = false;
        QObject::connect(window.PreviewBox, &TPaintBoxEx::paint, [&] { painted = true; });
        window.show();
        if (!SpinUntil([&] { return painted; })) {
            state.SkipWithError("the window was never painted");
            return;
        }
    }
}
BENCHMARK(BM_StartUp_Form1)->Unit(benchmark::kMillisecond)->Repetitions(5);

// One repaint of the left pane showing an opaque 24-bit image of the given size.
void BM_PanePaint(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    TForm1 window;
    window.show();
    FIBITMAP* image = FreeImage_Allocate(width, height, 24);
    if (image == nullptr) {
        state.SkipWithError("no memory for the image");
        return;
    }
    // Every page written, so the image really occupies its memory.
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(image, y);
        for (int x = 0; x < 3 * width; ++x) {
            row[x] = static_cast<BYTE>(x * 7 + y * 13);
        }
    }
    window.FreeBmp->ReplaceImage(image);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        window.PreviewBox->repaint();
    }
    state.counters["pane_w"] = window.PreviewBox->width();
    state.counters["pane_h"] = window.PreviewBox->height();
}
BENCHMARK(BM_PanePaint)
    ->Args({600, 400})
    ->Args({6000, 4000})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

// The longest the window goes without handling events while it opens a file: a timer asks
// for a tick every millisecond, and the widest gap between two ticks from the open to its
// end is the longest the window would have looked frozen. The hostile files, which crash,
// spin or exhaust FreeImage, and a 20000 x 20000 PNG.
std::vector<std::string> PauseFiles() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(PIXMELD_HOSTILE_DIR, error)) {
        if (entry.is_regular_file() && entry.path().extension() != ".md" &&
            entry.path().extension() != ".expected") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    files.push_back(BenchFile(HugePng));
    return files;
}

void BM_LongestPauseWhileOpening(benchmark::State& state) {
    const std::vector<std::string> files = PauseFiles();
    const std::string path = files.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(std::filesystem::path(path).filename().string());
    TForm1 window;
    window.show();
    QCoreApplication::processEvents();
    DecoderReady(std::chrono::minutes(1));
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 last = 0;
        QTimer timer;
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, static_cast<double>(now - last) / 1e6);
            last = now;
        });
        QEventLoop loop;
        QObject::connect(window.Loader(), &TFreeBitmapLoader::finished, &loop, &QEventLoop::quit);
        clock.start();
        timer.start();
        window.OpenFile(QString::fromStdString(path));
        if (window.Loader()->Busy()) {
            loop.exec();
        }
        // The gap up to the open's end counts too.
        longest = std::max(longest, static_cast<double>(clock.nsecsElapsed() - last) / 1e6);
        state.counters["open_ms"] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.counters["outcome"] = static_cast<double>(window.FreeBmp->LastLoadOutcome().status);
    }
    state.counters["longest_pause_ms"] = longest;
}
BENCHMARK(BM_LongestPauseWhileOpening)
    ->DenseRange(0, static_cast<int>(PauseFiles().size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// After the usual table, prints the ratios of the medians of this run, in CPU time, which
// other work on the machine disturbs less than wall time.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate &&
                run.aggregate_name == "median") {
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                FMedians[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* what, const std::string& measured, const std::string& baseline,
                    const char* target) const {
        const auto m = FMedians.find(measured);
        const auto b = FMedians.find(baseline);
        if (m == FMedians.end() || b == FMedians.end() || b->second <= 0) {
            std::printf("ratio %s: not measured\n", what);
            return;
        }
        std::printf("ratio %s: %.2f%s\n", what, m->second / b->second, target);
    }

private:
    std::map<std::string, double> FMedians;
};

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("start-up to first paint, Pixmeld Demo / bare window", "BM_StartUp_Form1",
                        "BM_StartUp_BareWindow", "");
    reporter.PrintRatio("left pane paint, 6000x4000 / 600x400 image", "BM_PanePaint/6000/4000",
                        "BM_PanePaint/600/400", " (target <= 1.5)");
    benchmark::Shutdown();
    return 0;
}
