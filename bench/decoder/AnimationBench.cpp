// What showing the next frame of an animated GIF costs: frame 299 of 300 after frame 298
// against frame 1 after frame 0, and the first frame of a 300-frame file against a file of
// that frame alone; read by the GIF home and composited on the canvas, as the decoder does.
// Each case times both in turn, each iteration, and reports their medians and ratio.
#include "BenchFiles.h"
#include "Canvas.h"
#include "FormatHooks.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int Side = 200;
// The case names and the targets printed by main() spell out 299 and 300, so a change here has to
// be carried over to them.
constexpr int Frames = 300;

// A GIF of frames pictures of Side x Side, photo-like, each its own, in a file in memory.
class TGifFile {
public:
    // Writes the GIF to a temporary folder through FreeImage, then copies it into a memory file.
    // Any failed step leaves FSize at 0, which Made() reports as false.
    explicit TGifFile(int frames) {
        // mkdtemp replaces the X's in place, hence a writable array and not a pointer to a
        // literal.
        char folder[] = "/tmp/pixmeld-anim-bench-XXXXXX";
        if (!mkdtemp(folder))
            return;
        const std::string path = std::string(folder) + "/frames.gif";
        FIMULTIBITMAP* file =
            FreeImage_OpenMultiBitmap(FIF_GIF, path.c_str(), TRUE, FALSE, FALSE, 0);
        for (int i = 0; file && i < frames; ++i) {
            FIBITMAP* page = FreeImage_Allocate(Side, Side, 8);
            RGBQUAD* palette = FreeImage_GetPalette(page);
            for (int c = 0; c < 256; ++c)
                palette[c] = {BYTE(c), BYTE(c / 2 + 64), BYTE(255 - c), 0};
            for (int y = 0; y < Side; ++y) {
                BYTE* row = FreeImage_GetScanLine(page, y);
                // Sample's third argument repeats every 3 frames and the added i wraps at 256, so
                // the pair would recur only after 768 frames: frames 0 and 3 share a pattern but
                // differ by 3 in each index.
                for (int x = 0; x < Side; ++x)
                    row[x] = BYTE(Sample(x, y, i % 3, Side, Side) + i);
            }
            FreeImage_AppendPage(file, page);
            FreeImage_Unload(page);
        }
        // Closing completes the file on disk, so it has to come before the size is taken and the
        // bytes are read.
        if (file)
            FreeImage_CloseMultiBitmap(file, 0);
        std::error_code ignored;
        const auto size = std::filesystem::file_size(path, ignored);
        FILE* in = std::fopen(path.c_str(), "rb");
        FFd = memfd_create("frames.gif", MFD_CLOEXEC);
        std::vector<char> bytes(ignored ? 0 : size);
        // The size is set only after a full read and a full write; a short write counts as a
        // failure.
        if (in && std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size() && FFd >= 0 &&
            write(FFd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
            FSize = bytes.size();
        if (in)
            std::fclose(in);
        std::filesystem::remove_all(folder, ignored);
    }
    ~TGifFile() {
        if (FFd >= 0)
            close(FFd);
    }
    // A copy would close the same descriptor a second time.
    TGifFile(const TGifFile&) = delete;
    TGifFile& operator=(const TGifFile&) = delete;
    TFileBytes Bytes() const { return TFileBytes(FFd, FSize); }
    bool Made() const { return FSize > 0; }

private:
    int FFd = -1;
    uint64_t FSize = 0;
};

double Milliseconds(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so the caller's order stays. An even count gives the upper middle value: of 40
// times, v[20], the 21st smallest. The list must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Report(benchmark::State& state, bool ok, const std::vector<double>& ours,
            const std::vector<double>& base) {
    // Both lists grow together in each iteration, so checking one for emptiness covers the other
    // before Median indexes them.
    if (!ok || ours.empty()) {
        state.SkipWithError("a frame could not be read");
        return;
    }
    state.counters["ours_ms"] = Median(ours);
    state.counters["base_ms"] = Median(base);
    state.counters["ratio"] = Median(ours) / Median(base);
}

// The time to read frame index and composite it, the frames before it read first.
double TimeFrame(TAnimation& animation, TCanvas& canvas, int index, bool& ok) {
    // Calls share the animation and the canvas, so both go back to the start, whatever frame the
    // previous call ended on.
    animation.Rewind();
    canvas.Clear();
    // Untimed: for index 299 this reads and composites frames 0 to 298, leaving the clock only the
    // last step.
    for (int i = 0; i < index; ++i) {
        const auto frame = animation.Next();
        // Once false, ok stays false through all later frames and iterations.
        ok = frame && ok;
        if (frame)
            canvas.Compose(*frame);
    }
    const auto start = TClock::now();
    const auto frame = animation.Next();
    ok = frame && ok;
    if (frame)
        canvas.Compose(*frame);
    benchmark::DoNotOptimize(canvas.Image());
    return Milliseconds(TClock::now() - start);
}

void BM_Frame299OverFrame1(benchmark::State& state) {
    const TGifFile gif(Frames);
    const TFileBytes bytes = gif.Bytes();
    // The bytes are declared before the animation and so are destroyed after it.
    const auto animation = gif.Made() ? OpenAnimation(FIF_GIF, bytes) : nullptr;
    if (!animation) {
        state.SkipWithError("the file could not be made");
        return;
    }
    TCanvas canvas(animation->Width(), animation->Height());
    std::vector<double> late, early;
    bool ok = true;
    for (auto _ : state) {
        late.push_back(TimeFrame(*animation, canvas, Frames - 1, ok));
        early.push_back(TimeFrame(*animation, canvas, 1, ok));
        // Manual time is in seconds, so 2 ms becomes 0.002. Only the late frame feeds the
        // library's own time column; the early one shows up in the counters.
        state.SetIterationTime(late.back() / 1e3);
    }
    Report(state, ok, late, early);
}
BENCHMARK(BM_Frame299OverFrame1)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// The open, the first frame and its composite.
double TimeFirstFrame(const TGifFile& gif, bool& ok) {
    // The clock starts before the open, so work that grows with the number of frames in the file
    // shows in the ratio.
    const auto start = TClock::now();
    const TFileBytes bytes = gif.Bytes();
    const auto animation = OpenAnimation(FIF_GIF, bytes);
    // The 0 returned on a failed open still lands in the caller's list, but ok is false by then
    // and Report drops the medians.
    ok = animation && ok;
    if (!animation)
        return 0;
    TCanvas canvas(animation->Width(), animation->Height());
    const auto frame = animation->Next();
    ok = frame && ok;
    if (frame)
        canvas.Compose(*frame);
    benchmark::DoNotOptimize(canvas.Image());
    return Milliseconds(TClock::now() - start);
}

void BM_FirstOf300OverOneFrame(benchmark::State& state) {
    const TGifFile many(Frames), one(1);
    if (!many.Made() || !one.Made()) {
        state.SkipWithError("the file could not be made");
        return;
    }
    std::vector<double> ours, base;
    bool ok = true;
    for (auto _ : state) {
        ours.push_back(TimeFirstFrame(many, ok));
        base.push_back(TimeFirstFrame(one, ok));
        state.SetIterationTime(ours.back() / 1e3);
    }
    Report(state, ok, ours, base);
}
BENCHMARK(BM_FirstOf300OverOneFrame)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The targets are only printed for the reader to compare; a missed one does not change the
    // exit code.
    std::printf("Targets: frame 299 after 298 over frame 1 after 0 <= 1.5; the first frame of "
                "300 over that of one frame <= 1.2.\n");
    return 0;
}
