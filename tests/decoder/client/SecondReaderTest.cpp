// A file FreeImage's loader fails or crashes on is read again, in a fresh decoder, by its
// format's own reader only when the request asks for that: with no asks a load ends as
// FreeImage_Load does. A file the own reader cannot read either fails as it did.
#include "DecoderOpen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct TCase {
    const char* name;
    const char* file;
    uint32_t asks;
    TLoadStatus status;
    bool metadataLeftOut;
};

void PrintTo(const TCase& c, std::ostream* out) {
    *out << c.name;
}

class SecondReader : public testing::TestWithParam<TCase> {};

TEST_P(SecondReader, ReadsOnlyWhatItIsAskedTo) {
    const TCase& c = GetParam();
    TLoadRequest request;
    request.asks = c.asks;
    // The hostile file is read by the decoders alone, never in this process.
    const TDecodeResult result =
        DecodeFile((fs::path(PIXMELD_FIXTURES) / c.file).string(), request);
    EXPECT_EQ(result.outcome.status, c.status) << LoadStatusName(result.outcome.status);
    EXPECT_EQ(result.image != nullptr, IsLoaded(c.status));
    EXPECT_EQ(result.outcome.facts.Has(FactMetadataLeftOut), c.metadataLeftOut);
    EXPECT_EQ(result.outcome.facts.Has(FactOwnReader), c.metadataLeftOut);
}

const TCase Cases[] = {
    {"CrashOnExifAsFreeImageHasIt", "hostile/jpeg-truncated-exif.jpg", 0, TLoadStatus::Damaged,
     false},
    {"CrashOnExifReadAgainWithoutIt", "hostile/jpeg-truncated-exif.jpg", AskSecondReader,
     TLoadStatus::Loaded, true},
    {"CrashOnExifAsTheWindowOpensIt", "hostile/jpeg-truncated-exif.jpg", WindowAsks,
     TLoadStatus::Loaded, true},
    {"DamagedScansStayDamaged", "jpeg/data-damaged.jpg", WindowAsks, TLoadStatus::Damaged, false},
    // FreeImage reads it, EXIF and all: no second reader.
    {"AFileFreeImageReadsIsItsOwn", "jpeg/exif-thumbnail.jpg", WindowAsks, TLoadStatus::Loaded,
     false},
};

INSTANTIATE_TEST_SUITE_P(Files, SecondReader, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
