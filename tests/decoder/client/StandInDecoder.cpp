// A decoder for tests only: speaks the real wire format, but does what it is told rather
// than read images, so that tests can drive the program's side with a decoder that
// misbehaves. Never installed; the program reaches it only through a test build's pool.
//
// What it does before its request comes from the folder it is started from: the first
// file of queue/, in name order, claimed by moving it to taken/, holds one word:
//   exit N          ends with status N before it says it is ready;
//   hang            says nothing and waits for ever;
//   deaf            leaves a file named by its pid in waiting/, says it is ready, and
//                   waits for ever, whatever comes or closes on its socket.
// Without one it says it is ready and waits for its request; given one, it leaves a file in
// received/. What it does then is the
// first line of the file it is given:
//   image           sends a 4x2 24-bit image, or one of the layout it declared;
//   gate PATH       opens PATH, a FIFO, for writing, writes a byte to say it is inside its
//                   decode, and waits for the reader to close it, then image;
//   die             kills itself at once;
//   linger          says what it detected, closes its socket and waits for ever;
//   flood           sends Reading records without end;
//   spin PIXELS [THREADS]  blocks SIGXCPU, declares a layout of PIXELS x 1, and spins on
//                   THREADS threads (1 unless given);
//   busy MS PIXELS  declares a layout of PIXELS x 1, spends MS ms of CPU, then image;
//   far             image, its pixels placed a GiB into the shared memory;
//   hold [gif] [layout W H BPP] [ask]
//                   says it detected GIF rather than BMP, declares a layout, asks for
//                   memory and waits for it, as told; then locks itself down as the decoder
//                   does and holds all the memory it can: the shared memory filled by
//                   writing, which no mapping counts, and private memory touched until none
//                   is given. It says how much in a Warning record, "held N", and sends no
//                   image;
//   refuse          fails as a loader that gives no image does (LoadFailed);
//   own refuse      says the format's own reader reads the file, then fails so;
//   scribble        a 2048x1024 32-bit image from the shared memory, as the decoder's heap
//                   gives it, then writes other pixels over it without end;
//   warn N TEXT     N Warning records of TEXT (the rest of the line), then image;
//   warnlate TEXT   image, then a Warning record of TEXT;
//   lie STEP...     says what a decoder taken over by its file may, as told, in this order:
//                     png               it detected PNG rather than BMP;
//                     layout W H BPP    it declares that layout;
//                     ask               it asks for memory;
//                     image W H BPP     its image is of that layout, whatever it declared;
//                     profile BYTES     its image carries a profile of so many bytes;
//                     facts PAGES BITS  it found that (a Facts record as it is);
//                   then image.
// An image is sent as the decoder sends one: what it found out (a file of one page, nothing
// done to it), then the image.
#include "DecoderExit.h"
#include "DecoderRecords.h"
#include "HoldMemory.h"
#include "ImageWriter.h"
#include "LockDown.h"
#include "RecordWriter.h"
#include "SharedHeap.h"

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Socket = 3;
constexpr int Pixels = 4;
constexpr int Grants = 5;

void Send(const std::vector<std::byte>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t sent = send(Socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            _exit(9);
        done += static_cast<size_t>(sent);
    }
}

std::string ClaimQueued(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> queued;
    for (const auto& entry : fs::directory_iterator(folder / "queue", error))
        queued.push_back(entry.path());
    std::sort(queued.begin(), queued.end());
    // Not the folder itself: a decoder that starts after its test has gone must not make
    // the test's folder again.
    fs::create_directory(folder / "taken", error);
    for (const fs::path& path : queued) {
        const fs::path taken = folder / "taken" / path.filename();
        if (rename(path.c_str(), taken.c_str()) == 0) {
            std::ifstream in(taken);
            std::string command;
            std::getline(in, command);
            return command;
        }
    }
    return {};
}

// The layout of the image it sends: 4 x 2 at 24 bits unless it declared another.
TLayout Declared{FIT_BITMAP, 24, 4, 2, 0, 0, 0};

void DeclareLayout(uint32_t width, uint32_t height, uint32_t bpp) {
    const TLayout layout{FIT_BITMAP, bpp, width, height, 0, 0, 0};
    Declared = layout;
    const TRecordHeader header{WireMagic, static_cast<uint32_t>(TRecordKind::Layout),
                               sizeof layout};
    std::vector<std::byte> record(sizeof header + sizeof layout);
    std::memcpy(record.data(), &header, sizeof header);
    std::memcpy(record.data() + sizeof header, &layout, sizeof layout);
    Send(record);
}

void DeclareLayout(uint64_t pixels) {
    DeclareLayout(static_cast<uint32_t>(std::min<uint64_t>(pixels, 1u << 30)), 1, 8);
}

void AskForMemory() {
    Send(EncodeMemoryWanted());
    char go = 0;
    if (read(Grants, &go, 1) != 1)
        _exit(9);
}

// Locked down, it holds all it can and says how much; write is all the filter lets it send by.
[[noreturn]] void HoldAllItCan() {
    TLockDown lockDown;
    if (!SealProcess() || !lockDown.Prepare() || !lockDown.Apply())
        _exit(9);
    FillByWriting(Pixels);
    struct stat shared {};
    if (fstat(Pixels, &shared) != 0)
        _exit(9);
    const uint64_t held = static_cast<uint64_t>(shared.st_blocks) * 512 + TouchUntilRefused();
    const std::vector<std::byte> report = EncodeWarning("held " + std::to_string(held));
    _exit(write(Socket, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0
                                                                                             : 9);
}

double CpuSeconds() {
    timespec spent{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// What a lying decoder puts into its image and what it says of it.
uint32_t ProfileSize = 0;
TDecodedFacts Facts;

void SendImage(uint64_t at = 0) {
    FIBITMAP* image =
        FreeImage_Allocate(static_cast<int>(Declared.width), static_cast<int>(Declared.height),
                           static_cast<int>(Declared.bpp));
    if (!image)
        _exit(9);
    for (unsigned y = 0; y < FreeImage_GetHeight(image); ++y)
        for (unsigned x = 0; x < FreeImage_GetLine(image); ++x)
            FreeImage_GetScanLine(image, static_cast<int>(y))[x] = static_cast<BYTE>(x * 20 + y);
    if (ProfileSize > 0) {
        std::vector<BYTE> noise(ProfileSize);
        for (size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<BYTE>(i * 7);
        FreeImage_CreateICCProfile(image, noise.data(), static_cast<long>(noise.size()));
    }
    const std::optional<TEncodedImage> encoded = EncodeImage(image, nullptr, at);
    if (!encoded || ftruncate(Pixels, static_cast<off_t>(encoded->pixelBytes)) != 0)
        _exit(9);
    for (const TPixelBlock& block : encoded->blocks)
        if (pwrite(Pixels, block.data, block.size, static_cast<off_t>(block.offset)) !=
            static_cast<ssize_t>(block.size))
            _exit(9);
    Send(EncodeFacts(Facts));
    Send(encoded->record);
    Send(EncodeProgress(encoded->pixelBytes));
    FreeImage_Unload(image);
}

[[noreturn]] void SendLargeImageAndScribble() {
    StartSharedHeap(Pixels, 0);
    FIBITMAP* image = FreeImage_Allocate(2048, 1024, 32);
    StopSharedHeap();
    const std::optional<TEncodedImage> encoded =
        image ? EncodeImage(image, SharedHeapOffset, SharedHeapEnd()) : std::nullopt;
    if (!encoded || ftruncate(Pixels, static_cast<off_t>(encoded->pixelBytes)) != 0)
        _exit(9);
    for (const TPixelBlock& block : encoded->blocks)
        if (!block.inPlace &&
            pwrite(Pixels, block.data, block.size, static_cast<off_t>(block.offset)) !=
                static_cast<ssize_t>(block.size))
            _exit(9);
    Send(EncodeFacts({}));
    Send(encoded->record);
    Send(EncodeProgress(encoded->pixelBytes));
    auto* const bits = reinterpret_cast<volatile BYTE*>(FreeImage_GetBits(image));
    const size_t bytes = size_t{FreeImage_GetPitch(image)} * FreeImage_GetHeight(image);
    for (BYTE value = 1;; ++value)
        for (size_t at = 0; at < bytes; at += 64)
            bits[at] = value;
}

} // namespace

int main(int, char** argv) {
    const std::filesystem::path folder = std::filesystem::path(argv[0]).parent_path();
    std::istringstream before(ClaimQueued(folder));
    std::string word;
    before >> word;
    if (word == "exit") {
        int status = 0;
        before >> status;
        _exit(status);
    }
    if (word == "hang")
        for (;;)
            pause();
    if (word == "deaf") {
        std::error_code error;
        std::filesystem::create_directory(folder / "waiting", error);
        std::ofstream(folder / "waiting" / std::to_string(getpid()));
        Send(EncodeReady());
        for (;;)
            pause();
    }
    Send(EncodeReady());

    TRequest request{};
    const int fd = ReceiveRequest(Socket, request);
    if (fd < 0)
        _exit(10);
    // For tests that count the decoders given a file.
    std::error_code error;
    std::filesystem::create_directory(folder / "received", error);
    std::ofstream(folder / "received" / std::to_string(getpid()));
    char line[512] = {};
    const ssize_t got = pread(fd, line, sizeof line - 1, 0);
    std::istringstream command(std::string(line, static_cast<size_t>(std::max<ssize_t>(got, 0))));
    command >> word;
    if (word == "die")
        raise(SIGKILL);
    if (word == "hold") {
        std::vector<std::string> steps(std::istream_iterator<std::string>(command), {});
        const bool gif = std::find(steps.begin(), steps.end(), "gif") != steps.end();
        Send(EncodeDetected(gif ? FIF_GIF : FIF_BMP));
        if (const auto layout = std::find(steps.begin(), steps.end(), "layout");
            steps.end() - layout > 3)
            DeclareLayout(static_cast<uint32_t>(std::stoul(layout[1])),
                          static_cast<uint32_t>(std::stoul(layout[2])),
                          static_cast<uint32_t>(std::stoul(layout[3])));
        if (std::find(steps.begin(), steps.end(), "ask") != steps.end())
            AskForMemory();
        HoldAllItCan();
    }
    if (word == "lie") {
        std::vector<std::string> steps(std::istream_iterator<std::string>(command), {});
        const auto number = [&](size_t at) {
            return at < steps.size() ? static_cast<uint32_t>(std::stoul(steps[at])) : 0u;
        };
        Send(EncodeDetected(std::find(steps.begin(), steps.end(), "png") != steps.end() ? FIF_PNG
                                                                                        : FIF_BMP));
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i] == "layout")
                DeclareLayout(number(i + 1), number(i + 2), number(i + 3));
            else if (steps[i] == "ask")
                AskForMemory();
            else if (steps[i] == "image")
                Declared = {FIT_BITMAP, number(i + 3), number(i + 1), number(i + 2), 0, 0, 0};
            else if (steps[i] == "profile")
                ProfileSize = number(i + 1);
            else if (steps[i] == "facts")
                Facts = {number(i + 1), number(i + 2)};
        }
        SendImage();
        return 0;
    }
    Send(EncodeDetected(FIF_BMP));
    if (word == "own") {
        Send(EncodeOwnReader());
        command >> word;
    }
    if (word == "refuse")
        _exit(static_cast<int>(TDecoderExit::LoadFailed));
    if (word == "gate") {
        std::string path;
        command >> path;
        const int gate = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (gate < 0 || write(gate, "i", 1) != 1)
            _exit(9);
        // Only the reader's end closing wakes it.
        pollfd closed{gate, 0, 0};
        while (poll(&closed, 1, -1) <= 0 && errno == EINTR) {
        }
    } else if (word == "linger") {
        close(Socket);
        for (;;)
            pause();
    } else if (word == "flood") {
        std::vector<std::byte> records;
        for (uint64_t position = 0;; ++position) {
            const std::vector<std::byte> record = EncodeReading(position);
            records.insert(records.end(), record.begin(), record.end());
            if (records.size() >= (1u << 16)) {
                Send(records);
                records.clear();
            }
        }
    } else if (word == "spin") {
        // The CPU limit's warning blocked in every thread, which inherit the mask.
        sigset_t warning;
        sigemptyset(&warning);
        sigaddset(&warning, SIGXCPU);
        pthread_sigmask(SIG_BLOCK, &warning, nullptr);
        uint64_t pixels = 1;
        unsigned threads = 1;
        command >> pixels >> threads;
        DeclareLayout(pixels);
        for (unsigned i = 1; i < threads; ++i)
            std::thread([] {
                for (;;)
                    asm volatile("" ::: "memory");
            }).detach();
        for (;;)
            asm volatile("" ::: "memory");
    } else if (word == "busy") {
        double ms = 0;
        uint64_t pixels = 1;
        command >> ms >> pixels;
        DeclareLayout(pixels);
        const double until = CpuSeconds() + ms / 1000;
        while (CpuSeconds() < until) {
        }
    }
    if (word == "scribble")
        SendLargeImageAndScribble();
    std::string text;
    if (word == "warn") {
        int count = 0;
        command >> count >> std::ws;
        std::getline(command, text);
        for (int i = 0; i < count; ++i)
            Send(EncodeWarning(text));
    }
    SendImage(word == "far" ? uint64_t{1} << 30 : 0);
    if (word == "warnlate") {
        std::getline(command >> std::ws, text);
        Send(EncodeWarning(text));
    }
    return 0;
}
