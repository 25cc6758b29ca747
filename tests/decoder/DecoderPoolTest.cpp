// The program's side of the decoder driven with a stand-in that misbehaves on command:
// opens at once, a decoder that cannot start or lock itself down, and one that died while
// it waited.
#include "DecoderPool.h"
#include "DecoderProcess.h"
#include "DecoderTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder with the stand-in in it, its queue of commands, and files that tell it what to do.
class TStandIn {
public:
    TStandIn() { fs::create_directories(fs::path(FDir.File("queue"))); }
    std::string Executable() const { return FDir.File("decoder"); }
    void Install() const { fs::create_symlink(PIXMELD_STAND_IN_DECODER, Executable()); }
    // What the next decoder started does before its request.
    void Queue(const std::string& command) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d", ++FQueued);
        std::ofstream(FDir.File("queue/" + std::string(name))) << command << '\n';
    }
    // How many decoders were given a file.
    size_t Received() const {
        std::error_code error;
        const fs::directory_iterator received(FDir.File("received"), error);
        return error ? 0 : static_cast<size_t>(std::distance(received, fs::directory_iterator()));
    }
    // A file whose first line the decoder that gets it obeys.
    std::string File(const std::string& name, const std::string& command) const {
        const std::string path = FDir.File(name);
        std::ofstream(path) << command << '\n';
        return path;
    }
    std::string Fifo(const std::string& name) const {
        const std::string path = FDir.File(name);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }

private:
    TTempDir FDir;
    int FQueued = 0;
};

TDecodeResult Open(TDecoderPool& pool, const std::string& path, TDecodeControl* control = nullptr) {
    return DecodeWithPool(pool, path, FIF_BMP, 0, TDecoderLimits::Defaults(), control);
}

TEST(DecoderPool, OpensAtOnceEachHaveTheirOwnDecoder) {
    TStandIn standIn;
    standIn.Install();
    const auto pool = TDecoderPool::ForTesting(standIn.Executable());
    const std::string gate = standIn.Fifo("gate");
    const std::string slow = standIn.File("slow.bmp", "gate " + gate);
    std::vector<std::future<TDecodeResult>> quick;
    auto slowOpen = std::async(std::launch::async, [&] { return Open(*pool, slow); });
    // Opening the gate for writing waits until the slow decoder is inside its decode.
    std::ofstream writer(gate);
    for (int i = 0; i < 3; ++i)
        quick.push_back(std::async(std::launch::async, [&, i] {
            return Open(*pool, standIn.File("quick" + std::to_string(i) + ".bmp", "image"));
        }));
    for (auto& open : quick)
        EXPECT_EQ(open.get().outcome, TLoadStatus::Loaded);
    EXPECT_EQ(slowOpen.wait_for(0s), std::future_status::timeout);
    writer.close();
    EXPECT_EQ(slowOpen.get().outcome, TLoadStatus::Loaded);
}

TEST(DecoderPool, AFailedStartFailsThatOpenOnlyWithItsOwnReason) {
    TStandIn standIn;
    const auto pool = TDecoderPool::ForTesting(standIn.Executable());
    const std::string file = standIn.File("image.bmp", "image");
    // Several at once, while no decoder can start: each returns.
    std::vector<std::future<TDecodeResult>> opens;
    for (int i = 0; i < 3; ++i)
        opens.push_back(std::async(std::launch::async, [&] { return Open(*pool, file); }));
    for (auto& open : opens) {
        const TDecodeResult result = open.get();
        EXPECT_EQ(result.outcome, TLoadStatus::ReaderNotStarted);
        EXPECT_EQ(result.status, TDecodeStatus::Failed);
    }
    standIn.Install();
    EXPECT_EQ(Open(*pool, file).outcome, TLoadStatus::Loaded);
}

TEST(DecoderPool, ADecoderThatCannotLockItselfDownIsNotGivenTheFile) {
    TStandIn standIn;
    standIn.Install();
    standIn.Queue("exit 2");
    const auto pool = TDecoderPool::ForTesting(standIn.Executable());
    const std::string file = standIn.File("image.bmp", "image");
    EXPECT_EQ(Open(*pool, file).outcome, TLoadStatus::ReaderNotSecured);
    EXPECT_EQ(Open(*pool, file).outcome, TLoadStatus::Loaded);
}

TEST(DecoderPool, AWaitingDecoderFoundDeadIsReplacedOnce) {
    TStandIn standIn;
    standIn.Install();
    standIn.Queue("exit 9");
    const auto pool = TDecoderPool::ForTesting(standIn.Executable());
    // Its socket reads as closed once it has ended: it was waiting, and died.
    static_cast<void>(pool->Ready(1min));
    const TDecodeResult result = Open(*pool, standIn.File("image.bmp", "image"));
    EXPECT_EQ(result.outcome, TLoadStatus::Loaded);
    EXPECT_EQ(standIn.Received(), 1u);
}

TEST(DecoderPool, ADecoderThatDiesWithTheFileIsNotGivenItAgain) {
    TStandIn standIn;
    standIn.Install();
    const auto pool = TDecoderPool::ForTesting(standIn.Executable());
    const TDecodeResult result = Open(*pool, standIn.File("image.bmp", "die"));
    EXPECT_EQ(result.outcome, TLoadStatus::Damaged);
    EXPECT_EQ(result.end, TDecoderEnd::Signalled);
    EXPECT_EQ(standIn.Received(), 1u);
}

} // namespace
