// Real malformed files that crash, hang or exhaust FreeImage when read in process: through
// the decoder process each must end as a failed load, within the caps, with this process
// running on. Never read these in this process.
#include "DecodeTesting.h"
#include "DecoderOpen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The files in the fixtures folder; one empty name when there are none, for a visible skip.
std::vector<std::string> HostileFiles() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(PIXMELD_HOSTILE_DIR, error))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    if (files.empty())
        files.emplace_back();
    return files;
}

std::string Describe(const TDecodeResult& result) {
    switch (result.end) {
    case TDecoderEnd::Exited:
        return "exited with " + std::to_string(result.exitCode);
    case TDecoderEnd::Signalled:
        return "killed by signal " + std::to_string(result.signal);
    case TDecoderEnd::TimedOut:
        return "killed at the wall-clock cap";
    case TDecoderEnd::BadOutput:
        return "killed for its output";
    case TDecoderEnd::Stopped:
        return "stopped by the program";
    case TDecoderEnd::NotStarted:
        break;
    }
    return "not started";
}

// Each decoder may fill half the memory before its caps stop it, so the tests, which run
// in parallel processes, take turns.
class TTurn {
public:
    TTurn() : FFd(open(PIXMELD_TEST_LOCK, O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (FFd >= 0)
            flock(FFd, LOCK_EX);
    }
    ~TTurn() {
        if (FFd >= 0)
            close(FFd);
    }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;

private:
    int FFd;
};

class HostileFile : public testing::TestWithParam<std::string> {};

TEST_P(HostileFile, FailsWithinTheCaps) {
    if (GetParam().empty())
        GTEST_SKIP() << "no hostile files in " PIXMELD_HOSTILE_DIR;
    const std::string path = std::string(PIXMELD_HOSTILE_DIR) + "/" + GetParam();
    const FREE_IMAGE_FORMAT extension = FreeImage_GetFIFFromFilename(path.c_str());
    const TDecoderLimits limits = TDecoderLimits::Defaults();

    const TTurn turn;
    const auto start = std::chrono::steady_clock::now();
    const TDecodeResult result = DecodeFile(path, {}, limits);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    RecordProperty("decoder", Describe(result));
    RecordProperty(
        "milliseconds",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

    EXPECT_EQ(result.image, nullptr) << Describe(result);
    // An unreadable file under the extension of a readable format is a failed load.
    if (extension != FIF_UNKNOWN && FreeImage_FIFSupportsReading(extension))
        EXPECT_TRUE(IsFailedLoad(result)) << Describe(result);
    else
        EXPECT_NE(result.outcome.status, TLoadStatus::Loaded) << Describe(result);
    EXPECT_NE(result.outcome.status, TLoadStatus::Loaded) << Describe(result);
    // The caps are the program's, from the file's size alone: whatever the decoder says
    // about the image, it gets no more than the most any file of this size could.
    const uint64_t most =
        limits.CountedPixels(UINT64_MAX, FIF_UNKNOWN, std::filesystem::file_size(path));
    EXPECT_LE(result.decoderCpuSeconds, limits.CpuSecondsFor(most) + 1) << Describe(result);
    EXPECT_LT(elapsed, limits.WallClockFor(most) + limits.graceAtEnd + 5s);
    // Its memory follows what it declared: what the largest image of the declared size may
    // be granted, or what a decoder declaring none may.
    const bool declared = result.outcome.facts.width > 0 && result.outcome.facts.height > 0;
    const TMemoryCaps allowed = limits.GrantedMemory(
        declared
            ? std::optional(uint64_t{result.outcome.facts.width} * result.outcome.facts.height * 16)
            : std::nullopt,
        result.outcome.facts.format);
    EXPECT_LE(result.decoderPeakBytes, allowed.sharedBytes + allowed.addressBytes)
        << Describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HostileFile, testing::ValuesIn(HostileFiles()), [](const auto& info) {
        std::string name = info.param.empty() ? "Missing" : info.param;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

} // namespace
